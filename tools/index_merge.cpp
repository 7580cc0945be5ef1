// quillmark-index-merge: merges a full build's segments in a process of its own, which the build
// kills to stop it at once.

#include "knowledge/index_merge.h"

int main(int argc, char** argv) {
  return qm::index_merge::run_program(argc, argv);
}
