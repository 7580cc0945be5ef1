// The page's record declarations are generated from the backend's records; the committed file
// must be the generator's output, so a record changed on one side only, or a hand edit, fails.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "commands/page_record_types.h"

namespace qm {
namespace {

TEST(PageRecordTypes, CommittedFileMatchesTheRecords) {
  const std::string path = std::string(QM_SOURCE_DIR) + "/ui/src/types/backendRecords.ts";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "ui/src/types/backendRecords.ts is missing";
  const std::string committed((std::istreambuf_iterator<char>(file)), {});
  auto generated = page_record_types_typescript();
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_EQ(committed, *generated)
      << "run `make record-types` to bring ui/src/types/backendRecords.ts in step";
}

}  // namespace
}  // namespace qm
