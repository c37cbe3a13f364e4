// Records that tests write in runs and count back: each message is the run's name, the record's
// index and text that deflates poorly, so that files and caches fill after a few hundred
// records. Reading a directory's log files back gives each run's indices in file order, the
// logger's own level-1 reports, and an error for each file that does not decode whole.
#ifndef TESTS_SUPPORT_RUN_RECORDS_H_
#define TESTS_SUPPORT_RUN_RECORDS_H_

#include <map>
#include <string>
#include <vector>

namespace test_support {

// The message of record index of run.
std::string RunRecordMessage(const std::string& run, int index);

struct RunReadback {
  std::vector<std::string> errors;  // one per file that does not decode whole
  // Indices of each run's records, in file order (files by name).
  std::map<std::string, std::vector<int>> runs;
  std::vector<std::string> faults;  // the messages of level-1 records
};

// Reads back every ".log" file of dir with the build's key. A level-1 record counts as a fault
// only when its line names fault_site (a site's file, say), or always when fault_site is empty;
// the others are read as run records. left_out, when not empty, is a file of the directory that
// is not the logger's; symbolic links are always left out.
RunReadback ReadRunRecords(const std::string& dir, const std::string& fault_site = "",
                           const std::string& left_out = "");

}  // namespace test_support

#endif  // TESTS_SUPPORT_RUN_RECORDS_H_
