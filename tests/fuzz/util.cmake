# The utilities: data stream reads, string decompression, the UTF-8/UTF-16 codec.
marlo_add_fuzzer(NAME data_stream_fuzzer SOURCES data_stream_fuzzer.cc LIBS marlo_core)
marlo_add_fuzzer(NAME string_decompress_fuzzer SOURCES string_decompress_fuzzer.cc LIBS marlo_core)
marlo_add_fuzzer(NAME utf_codec_fuzzer SOURCES utf_codec_fuzzer.cc LIBS marlo_core)
