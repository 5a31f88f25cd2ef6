#include "files/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "files/passable.h"
#include "files/timings.h"
#include "support/temp_dir.h"
#include "text/error_text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <functional>
#include <vector>

namespace tally {
namespace {

namespace fs = std::filesystem;

// The codes the system gives for a missing file, a missing folder on the way to
// it, and an existing file in place of a folder to be made.
#ifdef _WIN32
constexpr int kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr int kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
constexpr int kFileInTheWay = 183;  // ERROR_ALREADY_EXISTS
constexpr int kDiskFull = 112;  // ERROR_DISK_FULL
constexpr int kFolderInTheWay = 5;  // ERROR_ACCESS_DENIED
#else
constexpr int kFileNotFound = ENOENT;
constexpr int kPathNotFound = ENOENT;
constexpr int kFileInTheWay = ENOTDIR;
constexpr int kDiskFull = ENOSPC;
constexpr int kFolderInTheWay = EISDIR;
#endif

// The refusals of a file that another program holds for a moment, which Windows
// gives and which pass once the program lets go, and a refusal that does not pass.
// POSIX renames a file whoever holds it, so its nearest codes stand in there, and
// no failure of a rename is tried again.
#ifdef _WIN32
constexpr int kAccessDenied = 5;  // ERROR_ACCESS_DENIED
constexpr int kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr int kWriteProtected = 19;  // ERROR_WRITE_PROTECT
constexpr bool kHeldFilesTriedAgain = true;
#else
constexpr int kAccessDenied = EACCES;
constexpr int kSharingViolation = EBUSY;
constexpr int kWriteProtected = EROFS;
constexpr bool kHeldFilesTriedAgain = false;
#endif

std::error_code os_error(int code) { return std::error_code(code, std::system_category()); }

// The error of a result; no error when it succeeded.
template <class T>
std::error_code error_of(const std::expected<T, std::error_code>& result) {
  return result ? std::error_code() : result.error();
}

// A fresh folder; the names below it are not all ASCII, so that a path narrowed on
// its way to the system would miss them.
class FilesTest : public testing::Test {
 protected:
  test_support::TempDir folder_{"tally-files"};
  const fs::path root_ = folder_.path();
};

TEST_F(FilesTest, WholeFilesKeepEveryByteAndARewriteTruncates) {
  const fs::path file = root_ / fs::path(u8"\u00e9t\u00e9.bin");
  const std::string bytes("line\r\nnext\n\0\xff\x1a end", 17);
  ASSERT_TRUE(files::write_whole_file(file, std::string(100'000, 'x')));
  ASSERT_TRUE(files::write_whole_file(file, bytes));
  EXPECT_EQ(fs::file_size(file), bytes.size());
  EXPECT_EQ(files::read_whole_file(file), bytes);
  const auto found = files::metadata(file);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->is_directory);
  EXPECT_EQ(found->size, bytes.size());

  ASSERT_TRUE(files::write_whole_file(file, ""));
  EXPECT_EQ(files::read_whole_file(file), "");
  EXPECT_TRUE(files::metadata(root_)->is_directory);
}

// A device or a pipe could block the reader for good or never end; each is refused
// before anything is read, a link to one too.
TEST_F(FilesTest, OnlyRegularFilesAreRead) {
  const auto refusal = [](files::NotAFile kind) { return files::make_error_code(kind); };
#ifdef _WIN32
  const fs::path device = L"NUL";
  const std::wstring pipe_name = L"\\\\.\\pipe\\tally-files-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error_of(files::read_whole_file(pipe_name)), refusal(files::NotAFile::kPipe));
  CloseHandle(server);
#else
  const fs::path device = "/dev/null";
  const fs::path fifo = root_ / "no-writer";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of(files::read_whole_file(fifo)), refusal(files::NotAFile::kPipe));
  fs::create_symlink(device, root_ / "link");
  EXPECT_EQ(error_of(files::read_whole_file(root_ / "link")), refusal(files::NotAFile::kCharacterDevice));
#endif
  EXPECT_EQ(error_of(files::read_whole_file(device)), refusal(files::NotAFile::kCharacterDevice));
  EXPECT_EQ(text::io_error_text(refusal(files::NotAFile::kCharacterDevice)),
            "the path names a character device, not a regular file");
}

TEST_F(FilesTest, MissingPathsGiveTheSystemsCodeAndText) {
  const fs::path present = root_ / "present.txt";
  ASSERT_TRUE(files::write_whole_file(present, "x"));
  const fs::path missing_file = root_ / "missing.txt";
  const fs::path in_missing_folder = root_ / "no-such-folder" / "file.txt";
  struct Case {
    const char* what;
    std::error_code error;
    int code;
  };
  const Case cases[] = {
      {"read, missing file", error_of(files::read_whole_file(missing_file)), kFileNotFound},
      {"read, missing folder", error_of(files::read_whole_file(in_missing_folder)), kPathNotFound},
      {"write, missing folder", error_of(files::write_whole_file(in_missing_folder, "x")), kPathNotFound},
      {"create, missing folder", error_of(files::OutputFile::create(in_missing_folder)), kPathNotFound},
      {"metadata, missing file", error_of(files::metadata(missing_file)), kFileNotFound},
      {"metadata, missing folder", error_of(files::metadata(in_missing_folder)), kPathNotFound},
      {"copy from a missing file", error_of(files::copy_file(missing_file, root_ / "copy.txt")), kFileNotFound},
      {"copy into a missing folder", error_of(files::copy_file(present, in_missing_folder)), kPathNotFound},
      {"remove, missing file", error_of(files::remove_file(missing_file)), kFileNotFound},
      {"remove, missing folder", error_of(files::remove_file(in_missing_folder)), kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error, os_error(c.code));
  }
  EXPECT_FALSE(fs::exists(root_ / "copy.txt"));
  EXPECT_FALSE(fs::exists(root_ / "no-such-folder"));

  // The text the program shows: the system's own message, with its full stop.
  const std::error_code error = error_of(files::write_whole_file(in_missing_folder, "x"));
#ifdef _WIN32
  EXPECT_THAT(text::io_error_text(error), testing::AnyOf("The system cannot find the path specified. (os error 3)",
                                                         "Path not found. (os error 3)"));  // Windows, Wine
#else
  EXPECT_EQ(text::io_error_text(error), "No such file or directory (os error 2)");
#endif
}

TEST_F(FilesTest, AnOutputFileWritesAsItGoesAndClosesWhenItGoes) {
  const fs::path file = root_ / "dump.txt";
  ASSERT_TRUE(files::write_whole_file(file, "old content, longer than the new"));
  {
    auto created = files::OutputFile::create(file);
    ASSERT_TRUE(created);
    EXPECT_EQ(fs::file_size(file), 0u);  // truncated on creation
    files::OutputFile out = std::move(*created);
    ASSERT_TRUE(out.write("first\n"));
    EXPECT_EQ(files::read_whole_file(file), "first\n");  // nothing is held back
    ASSERT_TRUE(out.write(""));
    ASSERT_TRUE(out.write("second\n"));
    EXPECT_FALSE(created->write("from the moved-from object"));
  }
  EXPECT_EQ(files::read_whole_file(file), "first\nsecond\n");
  // Closed: the file can go (under Wine a folder holding an open file cannot).
  EXPECT_TRUE(files::remove_file(file));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(FilesTest, CopyReplacesTheTargetAndRefusesWhatItCannotCopy) {
  const fs::path source = root_ / "source.log";
  const fs::path target = root_ / "target.log";
  ASSERT_TRUE(files::write_whole_file(source, "new"));
  ASSERT_TRUE(files::write_whole_file(target, "an older and longer content"));
  ASSERT_TRUE(files::copy_file(source, target));
  EXPECT_EQ(files::read_whole_file(target), "new");
  ASSERT_TRUE(files::copy_file(source, root_ / "fresh.log"));
  EXPECT_EQ(files::read_whole_file(root_ / "fresh.log"), "new");
  EXPECT_EQ(files::read_whole_file(source), "new");

  // Onto itself: refused with the content intact.
  EXPECT_FALSE(files::copy_file(source, source));
  EXPECT_EQ(files::read_whole_file(source), "new");
  // A folder as the source: refused, and no target is made.
  fs::create_directories(root_ / "folder");
  EXPECT_FALSE(files::copy_file(root_ / "folder", root_ / "from-folder.log"));
  EXPECT_FALSE(fs::exists(root_ / "from-folder.log"));
  // A folder as the target.
  EXPECT_FALSE(files::copy_file(source, root_ / "folder"));
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
}

// The names in a folder, sorted: a temporary file left behind shows here.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FilesTest, AReplacementFileReplacesItsDestinationOnlyWhenCommitted) {
  const fs::path file = root_ / "bundle.txt";
  ASSERT_TRUE(files::write_whole_file(file, "old"));
  {
    auto replacement = files::ReplacementFile::create(file);
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement->write("new "));
    ASSERT_TRUE(replacement->write("content"));
    EXPECT_EQ(files::read_whole_file(file), "old");  // not before the commit
  }
  EXPECT_EQ(files::read_whole_file(file), "old");  // gone without a commit
  EXPECT_THAT(names_in(root_), testing::ElementsAre("bundle.txt"));

  auto replacement = files::ReplacementFile::create(file);
  ASSERT_TRUE(replacement);
  files::ReplacementFile moved = std::move(*replacement);
  ASSERT_TRUE(moved.write("new content"));
  ASSERT_TRUE(moved.commit());
  EXPECT_EQ(files::read_whole_file(file), "new content");
  EXPECT_FALSE(moved.commit());  // once only
  EXPECT_FALSE(replacement->commit());  // moved from
  EXPECT_THAT(names_in(root_), testing::ElementsAre("bundle.txt"));

  // A file renamed over another one replaces it.
  ASSERT_TRUE(files::write_whole_file(root_ / "made.zip", "zip"));
  ASSERT_TRUE(files::rename_replacing(root_ / "made.zip", file));
  EXPECT_EQ(files::read_whole_file(file), "zip");
  EXPECT_THAT(names_in(root_), testing::ElementsAre("bundle.txt"));
}

// What a fault leaves: the destination whole (its old content, or none), no
// temporary file beside it, the error the program shows, and a later write that
// works once the fault is gone.
TEST_F(FilesTest, FaultsLeaveWholeFilesAndLaterWritesWork) {
  const fs::path file = root_ / "guide.json";
  const fs::path source = root_ / "source.log";
  const std::string big(5000, 'n');
  ASSERT_TRUE(files::write_whole_file(source, big));
  struct Row {
    const char* what;
    std::function<std::error_code()> fault;  // runs the faulty call
    std::error_code error;
  };
  const Row rows[] = {
      {"a whole-file write on a full disk",
       [&] {
         files::FullDiskForTesting full(root_, 100);
         return error_of(files::write_whole_file(file, big));
       },
       os_error(kDiskFull)},
      {"a copy on a full disk",
       [&] {
         files::FullDiskForTesting full(root_, 4096);
         return error_of(files::copy_file(source, file));
       },
       os_error(kDiskFull)},
      {"a replacement file whose second write does not fit",
       [&] {
         files::FullDiskForTesting full(root_, 10);
         auto replacement = files::ReplacementFile::create(file);
         if (!replacement) return replacement.error();
         if (!replacement->write("0123456789")) return std::error_code();  // the first fits
         (void)replacement->write("more");
         return error_of(replacement->commit());
       },
       os_error(kDiskFull)},
      {"a folder in the destination's place", [&] {
         fs::create_directories(root_ / "folder");
         return error_of(files::write_whole_file(root_ / "folder", "x"));
       },
       os_error(kFolderInTheWay)},
#ifndef _WIN32
      // A FIFO without a reader would block whoever opens it for writing.
      {"a FIFO in the destination's place",
       [&] {
         ::mkfifo((root_ / "fifo").c_str(), 0600);
         return error_of(files::write_whole_file(root_ / "fifo", "x"));
       },
       files::make_error_code(files::Kept::kNotARegularFile)},
      {"a copy onto a FIFO",
       [&] {
         ::mkfifo((root_ / "fifo").c_str(), 0600);
         return error_of(files::copy_file(source, root_ / "fifo"));
       },
       files::make_error_code(files::Kept::kNotARegularFile)},
      // A FIFO without a writer would block whoever opens it for reading.
      {"a copy from a FIFO",
       [&] {
         ::mkfifo((root_ / "fifo").c_str(), 0600);
         return error_of(files::copy_file(root_ / "fifo", file));
       },
       files::make_error_code(files::Kept::kNotARegularFile)},
      {"a rename onto a FIFO",
       [&] {
         ::mkfifo((root_ / "fifo").c_str(), 0600);
         EXPECT_TRUE(files::write_whole_file(root_ / "made.zip", "zip"));
         auto renamed = files::rename_replacing(root_ / "made.zip", root_ / "fifo");
         fs::remove(root_ / "made.zip");
         return error_of(renamed);
       },
       files::make_error_code(files::Kept::kNotARegularFile)},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(files::write_whole_file(file, "old content"));
    EXPECT_EQ(row.fault(), row.error);
    EXPECT_EQ(files::read_whole_file(file), "old content");
    for (const std::string& name : names_in(root_)) {
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
#ifndef _WIN32
    if (fs::exists(root_ / "fifo")) {
      EXPECT_TRUE(fs::is_fifo(root_ / "fifo"));  // left as it was
      fs::remove(root_ / "fifo");
    }
#endif
    fs::remove_all(root_ / "folder");
    EXPECT_TRUE(files::copy_file(source, file));
    EXPECT_EQ(files::read_whole_file(file), big);
  }
  EXPECT_EQ(text::io_error_text(files::make_error_code(files::Kept::kNotARegularFile)),
            "not a regular file, so it is left as it is");
}

// A rename that another program holds for a moment is tried again after a pause,
// for a bounded time in all, and then fails with the last try's error; a refusal
// of another kind fails at once. Either way no temporary file is left, and a
// later write works. The pauses go through the seam, which counts them.
TEST_F(FilesTest, AHeldRenameIsTriedAgainForABoundedTime) {
  using files::HeldFilesForTesting;
  using files::Timings;
  const fs::path file = root_ / "support.zip";
  const fs::path made = root_ / "made.zip";
  constexpr int kForGood = HeldFilesForTesting::kForGood;
  constexpr int kEveryTry = 1 + static_cast<int>(Timings::kHeldFileWait / Timings::kHeldFileRetry);
  struct Row {
    const char* what;
    bool rename;  // rename_replacing of a made file, else write_whole_file
    int error;
    int holds;
    int tries;  // on Windows
    bool replaced;  // on Windows
  };
  const Row rows[] = {
      {"a write held twice, then free", false, kSharingViolation, 2, 3, true},
      {"a rename held twice, then free", true, kAccessDenied, 2, 3, true},
      {"a write held for good", false, kAccessDenied, kForGood, kEveryTry, false},
      {"a rename held for good", true, kSharingViolation, kForGood, kEveryTry, false},
      {"a write refused for another reason", false, kWriteProtected, kForGood, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(files::write_whole_file(file, "old"));
    ASSERT_TRUE(files::write_whole_file(made, "new"));
    std::error_code error;
    int tries = 0;
    std::chrono::milliseconds paused{};
    {
      HeldFilesForTesting held(root_, {.error = os_error(row.error), .renames = row.holds});
      error = error_of(row.rename ? files::rename_replacing(made, file) : files::write_whole_file(file, "new"));
      tries = held.rename_tries();
      paused = held.paused();
    }
    const int expected_tries = kHeldFilesTriedAgain ? row.tries : 1;
    EXPECT_EQ(tries, expected_tries);
    EXPECT_EQ(paused.count(), ((expected_tries - 1) * Timings::kHeldFileRetry).count());
    EXPECT_LE(paused.count(), Timings::kHeldFileWait.count());
    if (kHeldFilesTriedAgain && row.replaced) {
      EXPECT_EQ(error, std::error_code());
      EXPECT_EQ(files::read_whole_file(file), "new");
    } else {
      EXPECT_EQ(error, os_error(row.error));
      EXPECT_EQ(files::read_whole_file(file), "old");
    }
    for (const std::string& name : names_in(root_)) {
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
    (void)files::remove_file(made);
    EXPECT_TRUE(files::write_whole_file(file, "later"));
    EXPECT_EQ(files::read_whole_file(file), "later");
  }
  EXPECT_THAT(names_in(root_), testing::ElementsAre("support.zip"));

  // The text after the last try is the system's text of its error.
  {
    HeldFilesForTesting held(root_, {.error = os_error(kAccessDenied), .renames = kForGood});
    const std::error_code error = error_of(files::write_whole_file(file, "new"));
#ifdef _WIN32
    EXPECT_THAT(text::io_error_text(error),
                testing::AnyOf("Access is denied. (os error 5)", "Access denied. (os error 5)"));  // Windows, Wine
#else
    EXPECT_EQ(text::io_error_text(error), "Permission denied (os error 13)");
#endif
  }

#ifdef _WIN32
  // The temporary file of a write that failed is removed once its hold passes too.
  {
    files::FullDiskForTesting full(root_, 1);
    HeldFilesForTesting held(root_, {.error = os_error(kSharingViolation), .removals = 2});
    EXPECT_EQ(error_of(files::write_whole_file(file, "more than fits")), os_error(kDiskFull));
    EXPECT_EQ(held.removal_tries(), 3);
    EXPECT_EQ(held.paused().count(), (2 * Timings::kHeldFileRetry).count());
  }
  EXPECT_THAT(names_in(root_), testing::ElementsAre("support.zip"));
#endif
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryMissingFolderAndOnlyFolders) {
  const fs::path deep = root_ / "a" / fs::path(u8"b \u00e9") / "c";
  ASSERT_TRUE(files::create_directories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(files::create_directories(deep));  // already there
  EXPECT_TRUE(files::create_directories(root_ / "a"));
  ASSERT_TRUE(files::create_directories(root_ / "trailing" / "separator" / ""));
  EXPECT_TRUE(fs::is_directory(root_ / "trailing" / "separator"));

  const fs::path file = root_ / "a file";
  ASSERT_TRUE(files::write_whole_file(file, "x"));
  EXPECT_EQ(error_of(files::create_directories(file)), os_error(kFileInTheWay));
  EXPECT_FALSE(files::create_directories(file / "below"));
  EXPECT_EQ(files::read_whole_file(file), "x");
  // A file cannot be removed as a folder, nor a folder as a file.
  EXPECT_FALSE(files::remove_file(deep));
  EXPECT_TRUE(fs::is_directory(deep));
}

// A path that would reach the system as something shorter is refused by every
// call, and nothing is made or written on the way.
TEST_F(FilesTest, APathHoldingANulIsRefusedByEveryCall) {
  const fs::path present = root_ / "present.txt";
  ASSERT_TRUE(files::write_whole_file(present, "x"));
  const fs::path::string_type nul(1, fs::path::value_type{0});
  const fs::path cut_file = present.native() + nul + fs::path(".json").native();
  const fs::path cut_folder = (root_ / "made").native() + nul + fs::path("tail").native();
  const std::error_code refused = files::make_error_code(files::Unpassable::kNulInPath);
  struct Case {
    const char* what;
    std::error_code error;
  };
  const Case cases[] = {
      {"read", error_of(files::read_whole_file(cut_file))},
      {"write", error_of(files::write_whole_file(cut_folder, "x"))},
      {"create", error_of(files::OutputFile::create(cut_folder))},
      {"metadata", error_of(files::metadata(cut_file))},
      {"make folders", error_of(files::create_directories(cut_folder / "below"))},
      {"copy from", error_of(files::copy_file(cut_file, root_ / "copy.txt"))},
      {"copy to", error_of(files::copy_file(present, cut_folder))},
      {"remove", error_of(files::remove_file(cut_file))},
      {"replace", error_of(files::ReplacementFile::create(cut_folder))},
      {"rename from", error_of(files::rename_replacing(cut_file, root_ / "renamed.txt"))},
      {"rename to", error_of(files::rename_replacing(present, cut_folder))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error, refused);
  }
  EXPECT_FALSE(fs::exists(root_ / "made"));
  EXPECT_FALSE(fs::exists(root_ / "copy.txt"));
  EXPECT_EQ(files::read_whole_file(present), "x");
  EXPECT_EQ(text::io_error_text(refused), "the path holds a NUL character, which cannot be passed to the system");
}

TEST(PathFromTextTest, ATextBecomesItsPathExactlyOrIsRefused) {
  EXPECT_EQ(files::path_from_text("a dir/b \u00e9.json"), fs::path(u8"a dir/b \u00e9.json"));
  EXPECT_EQ(files::path_from_text("").value(), fs::path());
  EXPECT_EQ(files::path_from_text(std::string_view("a\0b", 3)).error(),
            files::make_error_code(files::Unpassable::kNulInPath));
#ifdef _WIN32
  // Text that UTF-16 cannot hold without change; the encoded form of a lone
  // surrogate is named as such.
  EXPECT_EQ(files::path_from_text("C:\\a\xED\xA0\x80.json").error(),
            files::make_error_code(files::Unpassable::kUnpairedSurrogateInPath));
  EXPECT_EQ(files::path_from_text("C:\\a\xFF.json").error(),
            files::make_error_code(files::Unpassable::kInvalidUtf8InPath));
  EXPECT_EQ(files::unpassable_path(fs::path(L"C:\\a\xD800" L"b")),
            files::make_error_code(files::Unpassable::kUnpairedSurrogateInPath));
  EXPECT_EQ(files::unpassable_path(fs::path(L"C:\\a\xD83D\xDE00")), std::nullopt);
#else
  // Bytes are the path on POSIX, whatever they are.
  EXPECT_EQ(files::path_from_text("a\xFF\xED\xA0\x80").value().native(), "a\xFF\xED\xA0\x80");
#endif
}

#ifdef _WIN32
TEST(CreateDirectoriesOnWindows, AMissingDriveIsNotFound) {
  std::wstring drive;
  for (wchar_t letter = L'Y'; letter > L'M' && drive.empty(); --letter) {
    const std::wstring root = std::wstring(1, letter) + L":\\";
    if (!files::metadata(root)) {
      drive = root;
    }
  }
  ASSERT_FALSE(drive.empty()) << "every drive letter from N to Y is in use";
  const auto made = files::create_directories(fs::path(drive) / L"tally" / L"bundle");
  ASSERT_FALSE(made);
  // Windows reports the path as not found, Wine the file; either way a Win32 code,
  // not the C library's errno (std::filesystem gave 38, "File name too long").
  EXPECT_THAT(made.error(), testing::AnyOf(os_error(kPathNotFound), os_error(kFileNotFound)));
}
#endif

}  // namespace
}  // namespace tally
