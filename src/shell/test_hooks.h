#pragma once
// Stand-ins for the GTK dialogs in window tests, which WebDriver cannot reach. They are read only
// when the program runs with --automation; in normal use every dialog is shown to the person.
//
//   QM_TEST_DIALOG_ANSWER=FILE  each file-open dialog shows nothing and answers from FILE, which
//                               holds {"path": string, list of strings or null} (the harness's
//                               dialog hook's form); the file is removed once read, so it answers
//                               one dialog. No file: the dialog answers null, as when cancelled.
//   QM_TEST_DOWNLOAD_DIR=DIR    each download is saved as DIR/<suggested file name>, replacing a
//                               file of that name, without asking.

#include <string>

#include "commands/invoke.h"

namespace qm::shell {

struct TestHooks {
  std::string dialog_answer_file;  // empty: show the dialog
  std::string download_dir;        // empty: ask where to save
};

// Reads the hooks from the environment. Call only under --automation.
TestHooks read_test_hooks();

// Takes the answer waiting in `file` for one file-open dialog (see above).
CommandReply take_dialog_answer(const std::string& file);

}  // namespace qm::shell
