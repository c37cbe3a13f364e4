/* A host that knows nothing of the project but its installed header: it loads the module
 * named on its command line, calls its exports, and names the platform library that the
 * module brought with it, so that the test can tell where that was found. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>

#include "marlo_ext.h"

static int32_t Answer(struct HttpRequest* request) {
  printf("handler: %s %s\n", request->method, request->body);
  return 7;
}

static void* Find(void* module, const char* name) {
  void* function = dlsym(module, name);
  if (function == NULL) fprintf(stderr, "missing export %s\n", name);
  return function;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <path of libmarlo_ext.so>\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  const char* names[] = {"Init",      "UnInit",      "LogEventWithProperty", "RegisterHttpHandler",
                         "InitVorda", "ReportPanic", "SetReportFile",        "SetUserId"};
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    if (Find(module, names[i]) == NULL) return 1;
  }
  RegisterHttpHandlerFunction handle =
      (RegisterHttpHandlerFunction)Find(module, "RegisterHttpHandler");
  LogEventWithPropertyFunction log_event =
      (LogEventWithPropertyFunction)Find(module, "LogEventWithProperty");
  InitFunction init = (InitFunction)Find(module, "Init");
  UnInitFunction uninit = (UnInitFunction)Find(module, "UnInit");

  printf("RegisterHttpHandler returned %d\n", handle(&Answer));
  log_event("installed", "host", "event");
  init();
  uninit();

  void* platform = dlopen("libmarlo_platform.so", RTLD_NOW | RTLD_NOLOAD);
  struct link_map* map = NULL;
  if (platform == NULL || dlinfo(platform, RTLD_DI_LINKMAP, &map) != 0) {
    fprintf(stderr, "the module brought no platform library\n");
    return 1;
  }
  printf("platform library: %s\n", map->l_name);
  return 0;
}
