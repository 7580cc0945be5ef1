// Faults of the capsule store found by trying it: special and oversized files where the registry
// and meta files belong, names that are the data directory's own or another capsule's side files,
// a create that dies part-way, and two processes on one data directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "capsule/capsule_commands.h"
#include "capsule/capsule_paths.h"
#include "capsule/data_dir_lock.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class StoreFaults : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "app"; }
  fs::path registry_file() const { return data() / "config/capsules.json"; }
  AppHandle app() const { return AppHandle{data()}; }

  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  ManagedState state_;
};

// Something that is no small regular file, put where a file of the store belongs.
enum class Odd { fifo, device, oversized };

void put_odd_file(const fs::path& path, Odd kind) {
  fs::create_directories(path.parent_path());
  fs::remove(path);
  switch (kind) {
    case Odd::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Odd::device:
      fs::create_symlink("/dev/zero", path);
      break;
    case Odd::oversized:
      // Sparse: large to the reader, nothing on the disk.
      write_file(path, "{");
      fs::resize_file(path, 64ull * 1024 * 1024);
      break;
  }
}

struct OddCase {
  Odd kind;
  std::string registry_error;
  std::string meta_error;
};

const std::vector<OddCase> kOddCases = {
    {Odd::fifo, "read registry: not a regular file", "meta read: not a regular file"},
    {Odd::device, "read registry: not a regular file", "meta read: not a regular file"},
    {Odd::oversized, "read registry: file is larger than 8388608 bytes",
     "meta read: file is larger than 65536 bytes"},
};

TEST_F(StoreFaults, RegistryThatIsNoSmallRegularFileIsRefusedAtOnce) {
  for (const auto& c : kOddCases) {
    put_odd_file(registry_file(), c.kind);
    auto registry = get_capsule_registry(app());
    ASSERT_FALSE(registry);
    EXPECT_EQ(registry.error(), c.registry_error);
    auto entry = create_capsule_entry(app(), "A", "a.db", std::nullopt, std::nullopt);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), c.registry_error);
    EXPECT_TRUE(get_capsule_status(state_)) << "the capsule state stays usable";
  }
}

TEST_F(StoreFaults, MetaFileThatIsNoSmallRegularFileIsRefusedAtOnce) {
  ASSERT_TRUE(create_capsule(app(), state_, "a.db", "pw"));
  for (const auto& c : kOddCases) {
    put_odd_file(data() / "a.meta.json", c.kind);
    auto opened = open_capsule(app(), state_, "a.db", "pw");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.meta_error);
    EXPECT_TRUE(get_capsule_status(state_)) << "the capsule state stays usable";
  }
}

TEST_F(StoreFaults, NamesOfTheDataDirectoryAndOfSideFilesAreReserved) {
  for (const std::string name :
       {"config", "webview", "x.idx", "x.assets", "a.meta.json", "a.db.idx", ".qm-0123456789ab"}) {
    auto file_name = capsule_file_name(name);
    ASSERT_FALSE(file_name) << name;
    EXPECT_EQ(file_name.error(), kCapsuleReservedNameText) << name;
    auto created = create_capsule(app(), state_, name, "pw");
    ASSERT_FALSE(created) << name;
    EXPECT_EQ(created.error(), kCapsuleReservedNameText);
    auto entry = create_capsule_entry(app(), "X", name, std::nullopt, std::nullopt);
    ASSERT_FALSE(entry) << name;
    EXPECT_EQ(entry.error(), kCapsuleReservedNameText);
  }
  // Names that only resemble them are ordinary capsules.
  for (const std::string name :
       {"config.db", "webview.db", "idx", "x.idx.db", "meta.json", "assets", ".qm"}) {
    EXPECT_TRUE(capsule_file_name(name)) << name;
    EXPECT_TRUE(create_capsule_entry(app(), name, name, std::nullopt, std::nullopt)) << name;
  }
  EXPECT_TRUE(create_capsule(app(), state_, "config.db", "pw"));
  EXPECT_TRUE(get_capsule_registry(app()));
  EXPECT_TRUE(fs::is_directory(data() / "config"));
}

TEST_F(StoreFaults, DeletingAnEntryNamedLikeASideFileLeavesTheOtherCapsuleAlone) {
  ASSERT_TRUE(create_capsule(app(), state_, "a.db", "pw"));
  ASSERT_TRUE(create_capsule(app(), state_, "other.db", "pw"));
  fs::create_directories(data() / "a.idx");
  fs::create_directories(data() / "a.assets");
  // An entry written before these names were refused.
  fs::create_directories(registry_file().parent_path());
  write_file(registry_file(), R"({"last_updated_at": "2026-01-01T00:00:00+00:00", "capsules": [
    {"id": "m", "name": "M", "path": "a.meta.json", "created_at": "c", "last_opened_at": "o"},
    {"id": "i", "name": "I", "path": "a.idx", "created_at": "c", "last_opened_at": "o"},
    {"id": "s", "name": "S", "path": "a.assets", "created_at": "c", "last_opened_at": "o"}
  ], "active_capsule_id": null})");
  for (const char* id : {"m", "i", "s"}) {
    auto deleted = delete_capsule_entry(app(), state_, id, true);
    ASSERT_FALSE(deleted) << id;
    EXPECT_EQ(deleted.error(), "Refusing to delete an invalid capsule path");
  }
  EXPECT_TRUE(fs::is_regular_file(data() / "a.meta.json"));
  EXPECT_TRUE(fs::is_directory(data() / "a.idx"));
  EXPECT_TRUE(fs::is_directory(data() / "a.assets"));
  EXPECT_TRUE(open_capsule(app(), state_, "a.db", "pw"));
  // Without the file the entry itself can still go.
  EXPECT_TRUE(delete_capsule_entry(app(), state_, "m", false));
}

TEST_F(StoreFaults, LongestNamesWorkSinceTemporaryFilesHaveShortNames) {
  // 250 bytes, whose meta file name (stem + ".meta.json") still fits the 255-byte limit.
  const std::string name = std::string(245, 'n') + ".data";
  ASSERT_EQ(name.size(), 250u);
  auto created = create_capsule(app(), state_, name, "pw");
  ASSERT_TRUE(created) << created.error();
  auto entry = create_capsule_entry(app(), "Long", name, std::nullopt, std::nullopt);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_TRUE(open_capsule(app(), state_, name, "pw"));
  EXPECT_EQ(names_in(data()), (std::vector<std::string>{"config", std::string(245, 'n') + ".data",
                                                        std::string(245, 'n') + ".meta.json"}));
}

TEST_F(StoreFaults, CreateKilledPartWayLeavesTheNameUsable) {
  ASSERT_TRUE(fs::create_directories(data()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The kernel ends the process once the database grows past a few pages: SIGXFSZ's default.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    rlimit small{16 * 1024, 16 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_DFL);
    ManagedState state;
    (void)create_capsule(AppHandle{data()}, state, "half.db", "pw");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the create was meant to die part-way";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  // Only a file of ours is left, and the next start removes it.
  EXPECT_FALSE(fs::exists(data() / "half.db"));
  EXPECT_FALSE(fs::exists(data() / "half.meta.json"));
  {
    auto lock = lock_data_dir(data());
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(names_in(data()), std::vector<std::string>{"config"});
  }
  auto created = create_capsule(app(), state_, "half.db", "pw");
  EXPECT_TRUE(created) << created.error();
}

TEST_F(StoreFaults, CreateThatDiedBetweenItsTwoRenamesIsTakenBackAtStart) {
  ASSERT_TRUE(create_capsule(app(), state_, "done.db", "pw"));
  const std::string done_meta = read_file(data() / "done.meta.json");
  // What a create leaves when it dies after installing the meta file: the staging database, its
  // note and the meta file; and a create that died after its database was in place too.
  write_file(data() / ".qm-000000000001", "");
  write_file(data() / ".qm-000000000001.capsule", "half.db");
  write_file(data() / "half.meta.json", "{}");
  write_file(data() / ".qm-000000000002.capsule", "done.db");
  // A note naming anything but a plain capsule name is ignored.
  write_file(data() / ".qm-000000000003.capsule", "../elsewhere.db");
  {
    auto lock = lock_data_dir(data());
    ASSERT_TRUE(lock) << lock.error();
  }
  EXPECT_EQ(names_in(data()), (std::vector<std::string>{"config", "done.db", "done.meta.json"}));
  EXPECT_EQ(read_file(data() / "done.meta.json"), done_meta);
  auto created = create_capsule(app(), state_, "half.db", "pw");
  EXPECT_TRUE(created) << created.error();
  EXPECT_EQ(names_in(data()), (std::vector<std::string>{"config", "done.db", "done.meta.json",
                                                        "half.db", "half.meta.json"}));
}

TEST_F(StoreFaults, MetaFileIsNeverInstalledOverAnExistingOne) {
  fs::create_directories(data());
  write_file(data() / "kept.meta.json", "someone else's verifier");
  auto written = write_new_file(data() / "kept.meta.json", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(data() / "kept.meta.json"), "someone else's verifier");
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"kept.meta.json"});
  auto created = create_capsule(app(), state_, "kept.db", "pw");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Capsule file already exists");
  EXPECT_FALSE(fs::exists(data() / "kept.db"));
}

TEST_F(StoreFaults, OneProcessAtATimeOnADataDirectory) {
  {
    auto first = lock_data_dir(data());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(fs::is_regular_file(data_dir_lock_path(data())));
    // flock belongs to the open file, so a second open in this process is refused as another
    // process would be.
    auto second = lock_data_dir(data(), std::chrono::milliseconds(60));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Another quillmark process is using the data directory " + data().string());
    {
      // Held by a child that has ended: nothing is left held.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) ::_exit(lock_data_dir(dir_ / "other") ? 0 : 1);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(lock_data_dir(dir_ / "other"));
    }
  }
  EXPECT_TRUE(lock_data_dir(data())) << "released with its holder";
}

TEST_F(StoreFaults, StartRemovesOnlyOurOwnLeftovers) {
  ASSERT_TRUE(create_capsule(app(), state_, "keep.db", "pw"));
  for (const fs::path& leftover : {data() / ".qm-0a1b2c3d4e5f", data() / ".qm-0a1b2c3d4e5f-journal",
                                   data() / "config/.qm-ffeeddccbbaa"}) {
    write_file(leftover, "left by a process that died");
  }
  write_file(data() / ".hidden-of-the-user", "kept");
  auto lock = lock_data_dir(data());
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(names_in(data()), (std::vector<std::string>{".hidden-of-the-user", "config", "keep.db",
                                                        "keep.meta.json"}));
  EXPECT_EQ(names_in(data() / "config"), std::vector<std::string>{"instance.lock"});
}

// A file with the folders it needs.
void plant(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  write_file(path, text);
}

TEST_F(StoreFaults, OpeningSweepsOnlyOurLeftoversBesideTheCapsule) {
  ASSERT_TRUE(create_capsule(app(), state_, "notes.db", "pw"));
  ASSERT_TRUE(create_capsule(app(), state_, "other.db", "pw"));
  const fs::path media = data() / "notes.assets";
  const fs::path building = data() / "notes.idx.building";
  // What a killed import and a killed index rebuild leave, beside what is the user's or ours.
  plant(media / ".qm-0a1b2c3d4e5f", "half a picture");
  plant(media / "5f2b.png", "a stored picture");
  plant(media / ".hidden-of-the-user", "kept");
  fs::create_directories(media / ".qm-folder-we-never-make");
  plant(building / "postlist.glass", "half an index");
  plant(data() / "notes.idx" / "postlist.glass", "the index");
  plant(data() / "other.assets" / ".qm-ffeeddccbbaa", "another capsule's, swept when it opens");
  plant(data() / "other.idx.building" / "postlist.glass", "another capsule's");

  ASSERT_TRUE(open_capsule(app(), state_, "notes.db", "pw"));
  EXPECT_EQ(names_in(media), (std::vector<std::string>{".hidden-of-the-user",
                                                       ".qm-folder-we-never-make", "5f2b.png"}));
  EXPECT_FALSE(fs::exists(building));
  EXPECT_EQ(read_file(data() / "notes.idx" / "postlist.glass"), "the index");
  EXPECT_TRUE(fs::exists(data() / "other.assets" / ".qm-ffeeddccbbaa"));
  EXPECT_TRUE(fs::exists(data() / "other.idx.building"));

  // A wrong passphrase sweeps nothing.
  plant(data() / "other.assets" / ".qm-0123456789ab", "left");
  EXPECT_FALSE(open_capsule(app(), state_, "other.db", "wrong"));
  EXPECT_TRUE(fs::exists(data() / "other.assets" / ".qm-0123456789ab"));

  // Only a folder there is a build's: a file (a capsule may carry that name) or a link stays,
  // and so does the link's target.
  for (const bool link : {false, true}) {
    fs::remove_all(building);
    if (link) {
      plant(dir_ / "elsewhere" / "keep", "kept");
      fs::create_directory_symlink(dir_ / "elsewhere", building);
    } else {
      plant(building, "a capsule named like the build folder");
    }
    ASSERT_TRUE(open_capsule(app(), state_, "notes.db", "pw"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(building))) << link;
    if (link) {
      EXPECT_EQ(read_file(dir_ / "elsewhere" / "keep"), "kept");
    }
  }
}

}  // namespace
}  // namespace qm
