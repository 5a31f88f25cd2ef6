#include "files/files.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "files/files_system.h"
#include "files/passable.h"

namespace tally::files {

namespace {

using system::Status;

class KeptCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kept"; }
  std::string message(int reason) const override {
    switch (static_cast<Kept>(reason)) {
      case Kept::kNotARegularFile:
        return "not a regular file, so it is left as it is";
    }
    return "left as it is";
  }
};

// The room that FullDiskForTesting leaves; `active` is read on every write.
struct FullDisk {
  std::atomic<bool> active{false};
  std::mutex mutex;
  std::filesystem::path::string_type folder;
  std::uint64_t room = 0;
};

FullDisk& full_disk() {
  static FullDisk disk;
  return disk;
}

// Whether a test's stand-in (FullDisk, HeldFiles) is on for a file at `path`: it is
// on and the path lies below its folder. Called with the stand-in's mutex held.
template <class StandIn>
bool covers(const StandIn& stand_in, const std::filesystem::path& path) {
  return stand_in.active.load() && path.native().starts_with(stand_in.folder);
}

// Whether writes to a file at `path` count against the room of a full disk.
bool limited(const std::filesystem::path& path) {
  FullDisk& disk = full_disk();
  if (!disk.active.load()) {
    return false;
  }
  std::lock_guard lock(disk.mutex);
  return covers(disk, path);
}

// How many of `wanted` bytes fit on the full disk; they are taken from its room.
std::size_t take_room(std::size_t wanted) {
  FullDisk& disk = full_disk();
  std::lock_guard lock(disk.mutex);
  if (!disk.active.load()) {
    return wanted;
  }
  const std::size_t fits = disk.room < wanted ? static_cast<std::size_t>(disk.room) : wanted;
  disk.room -= fits;
  return fits;
}

// What HeldFilesForTesting holds and counts; `active` is read on every rename and
// removal of a temporary file.
struct HeldFiles {
  std::atomic<bool> active{false};
  std::mutex mutex;
  std::filesystem::path::string_type folder;
  HeldFilesForTesting::Holds left;
  int rename_tries = 0;
  int removal_tries = 0;
  std::chrono::milliseconds paused{0};
};

HeldFiles& held_files() {
  static HeldFiles held;
  return held;
}

// Writes all of `bytes`; a file below a FullDiskForTesting folder takes only what
// fits and then fails as a full disk does.
Status write_all(NativeFile native, bool limited, std::string_view bytes) {
  if (!limited) {
    return system::write_native(native, bytes);
  }
  const std::size_t fits = take_room(bytes.size());
  if (auto written = system::write_native(native, bytes.substr(0, fits)); !written) {
    return written;
  }
  if (fits < bytes.size()) {
    return std::unexpected(system::disk_full());
  }
  return {};
}

// A root ("/", "C:\", "\\server\share\") is never made, only what lies below it.
bool is_root(const std::filesystem::path& path) { return !path.has_relative_path(); }

Status make_directory(const std::filesystem::path& path) {
  auto made = system::make_directory(path);
  if (made) {
    return {};
  }
  if (auto found = metadata(path); found && found->is_directory) {
    return {};  // made meanwhile by someone else, or named with a trailing separator
  }
  return made;
}

}  // namespace

// --- Reading ----------------------------------------------------------------------

namespace {

class NotAFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "not a file"; }
  std::string message(int kind) const override {
    switch (static_cast<NotAFile>(kind)) {
      case NotAFile::kCharacterDevice: return "the path names a character device, not a regular file";
      case NotAFile::kBlockDevice: return "the path names a block device, not a regular file";
      case NotAFile::kPipe: return "the path names a pipe, not a regular file";
      case NotAFile::kSocket: return "the path names a socket, not a regular file";
      case NotAFile::kOther: break;
    }
    return "the path names something other than a regular file";
  }
};

// Reads an open file to its end into one buffer of `expected_size` bytes (its size
// when it was opened); a file that has grown meanwhile is read on to its end, one
// that has shrunk gives what it holds. `read_some` reads at most `room` bytes into
// `into` and gives how many (0 at the end) or the system's error.
template <typename ReadSome>
std::expected<std::string, std::error_code> read_to_end(std::uint64_t expected_size, ReadSome read_some) {
  try {
    if (expected_size > std::string().max_size()) {
      return std::unexpected(system::out_of_memory());
    }
    std::string bytes(static_cast<std::size_t>(expected_size), '\0');
    std::size_t filled = 0;
    // Once the buffer is full, a small probe finds the end without growing it.
    char probe[64 * 1024];
    for (;;) {
      const bool in_buffer = filled < bytes.size();
      char* const into = in_buffer ? bytes.data() + filled : probe;
      const std::size_t room = in_buffer ? bytes.size() - filled : sizeof probe;
      auto got = read_some(into, room);
      if (!got) {
        return std::unexpected(got.error());
      }
      if (*got == 0) {
        bytes.resize(filled);
        return bytes;
      }
      if (!in_buffer) {
        bytes.append(probe, *got);
      }
      filled += *got;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(system::out_of_memory());
  }
}

}  // namespace

const std::error_category& not_a_file_category() {
  static const NotAFileCategory category;
  return category;
}

std::error_code make_error_code(NotAFile kind) { return std::error_code(static_cast<int>(kind), not_a_file_category()); }

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  auto opened = system::open_for_reading(path);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  const NativeFile file = opened->file.get();
  return read_to_end(opened->size,
                     [file](char* into, std::size_t room) { return system::read_some(file, into, room); });
}

const std::error_category& kept_category() {
  static const KeptCategory category;
  return category;
}

std::error_code make_error_code(Kept reason) { return std::error_code(static_cast<int>(reason), kept_category()); }

std::string temporary_suffix() {
  static std::atomic<unsigned long long> counter{0};
  return fmt::format(".{}-{}", system::process_id(), ++counter);
}

std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = ReplacementFile::create(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  return file->commit();
}

// --- ReplacementFile --------------------------------------------------------------

std::expected<ReplacementFile, std::error_code> ReplacementFile::create(const std::filesystem::path& destination) {
  if (auto refused = files::unpassable_path(destination)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto checked = system::check_destination(destination); !checked) {
    return std::unexpected(checked.error());
  }
  // A name that someone else took meanwhile is passed over for the next one.
  constexpr int kAttempts = 100;
  std::error_code error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path temporary = destination;
    temporary += temporary_suffix() + ".tmp";
    auto created = system::create_new(temporary);
    if (created) {
      const bool limited_file = limited(temporary);
      return ReplacementFile(*created, std::move(temporary), destination, limited_file);
    }
    error = created.error();
    if (!system::exists_error(error)) {
      break;
    }
  }
  return std::unexpected(error);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : native_(std::exchange(other.native_, system::kNoFile)),
      limited_(other.limited_),
      failed_(other.failed_),
      temporary_(std::exchange(other.temporary_, {})),
      destination_(std::move(other.destination_)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    discard();
    native_ = std::exchange(other.native_, system::kNoFile);
    limited_ = other.limited_;
    failed_ = other.failed_;
    temporary_ = std::exchange(other.temporary_, {});
    destination_ = std::move(other.destination_);
  }
  return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (native_ != system::kNoFile) {
    system::close_native(native_);
    native_ = system::kNoFile;
  }
  if (!temporary_.empty()) {
    system::remove_temporary(temporary_);
    temporary_.clear();
  }
}

std::expected<void, std::error_code> ReplacementFile::write(std::string_view bytes) {
  if (failed_) {
    return std::unexpected(failed_);
  }
  if (native_ == system::kNoFile) {
    return std::unexpected(system::closed_file());
  }
  auto written = write_all(native_, limited_, bytes);
  if (!written) {
    failed_ = written.error();
  }
  return written;
}

std::expected<void, std::error_code> ReplacementFile::commit() {
  if (auto ready = write(""); !ready) {
    discard();
    return ready;
  }
  auto closed = system::flush_and_close(std::exchange(native_, system::kNoFile));
  if (closed) {
    closed = files::rename_replacing(temporary_, destination_);
  }
  if (!closed) {
    failed_ = closed.error();
    discard();
    return closed;
  }
  temporary_.clear();  // it is the destination now
  return {};
}

// --- OutputFile -------------------------------------------------------------------

std::expected<OutputFile, std::error_code> OutputFile::create(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  auto created = system::create_for_writing(path);
  if (!created) {
    return std::unexpected(created.error());
  }
  return OutputFile(*created, limited(path));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : native_(std::exchange(other.native_, system::kNoFile)), limited_(other.limited_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, system::kNoFile);
    limited_ = other.limited_;
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
  if (native_ != system::kNoFile) {
    system::close_native(native_);
    native_ = system::kNoFile;
  }
}

std::expected<void, std::error_code> OutputFile::write(std::string_view bytes) {
  if (native_ == system::kNoFile) {
    return std::unexpected(system::closed_file());
  }
  return write_all(native_, limited_, bytes);
}

// --- Folders and whole files ------------------------------------------------------

std::expected<Metadata, std::error_code> metadata(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  return system::read_metadata(path);
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto found = metadata(path)) {
    if (found->is_directory) {
      return {};
    }
    return std::unexpected(system::file_in_the_way());
  }
  if (!is_root(path)) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && !is_root(parent)) {
      if (auto made = files::create_directories(parent); !made) {
        return made;
      }
    }
  }
  return make_directory(path);
}

std::expected<void, std::error_code> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto refused = files::unpassable_path(from)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto refused = files::unpassable_path(to)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  auto source = system::open_copy_source(from, to);
  if (!source) {
    return std::unexpected(source.error());
  }
  auto target = ReplacementFile::create(to);
  if (!target) {
    return std::unexpected(target.error());
  }
  char buffer[64 * 1024];
  for (;;) {
    auto got = system::read_some(source->get(), buffer, sizeof buffer);
    if (!got) {
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      return target->commit();
    }
    if (auto written = target->write(std::string_view(buffer, *got)); !written) {
      return written;
    }
  }
}

std::expected<void, std::error_code> rename_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  if (auto refused = files::unpassable_path(from)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto refused = files::unpassable_path(to)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  if (auto checked = system::check_destination(to); !checked) {
    return checked;
  }
  return system::rename_native(from, to);
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (auto refused = files::unpassable_path(path)) {
    return std::unexpected(*refused);  // before anything is touched
  }
  return system::remove_native(path);
}

// --- Held files for tests ---------------------------------------------------------

std::optional<std::error_code> system::held_for_testing(HeldCall call, const std::filesystem::path& path) {
  HeldFiles& held = held_files();
  if (!held.active.load()) {
    return std::nullopt;
  }
  std::lock_guard lock(held.mutex);
  if (!covers(held, path)) {
    return std::nullopt;
  }
  int& tries = call == HeldCall::kRename ? held.rename_tries : held.removal_tries;
  int& left = call == HeldCall::kRename ? held.left.renames : held.left.removals;
  ++tries;
  if (left <= 0) {
    return std::nullopt;
  }
  if (left != HeldFilesForTesting::kForGood) {
    --left;
  }
  return held.left.error;
}

void system::pause_before_retry(const std::filesystem::path& path, std::chrono::milliseconds pause) {
  HeldFiles& held = held_files();
  if (held.active.load()) {
    std::lock_guard lock(held.mutex);
    if (covers(held, path)) {
      held.paused += pause;
      return;
    }
  }
  std::this_thread::sleep_for(pause);
}

HeldFilesForTesting::HeldFilesForTesting(const std::filesystem::path& folder, Holds holds) {
  HeldFiles& held = held_files();
  std::lock_guard lock(held.mutex);
  held.folder = folder.native();
  held.left = std::move(holds);
  held.rename_tries = 0;
  held.removal_tries = 0;
  held.paused = std::chrono::milliseconds{0};
  held.active.store(true);
}

HeldFilesForTesting::~HeldFilesForTesting() {
  HeldFiles& held = held_files();
  std::lock_guard lock(held.mutex);
  held.active.store(false);
  held.folder.clear();
}

int HeldFilesForTesting::rename_tries() const {
  HeldFiles& held = held_files();
  std::lock_guard lock(held.mutex);
  return held.rename_tries;
}

int HeldFilesForTesting::removal_tries() const {
  HeldFiles& held = held_files();
  std::lock_guard lock(held.mutex);
  return held.removal_tries;
}

std::chrono::milliseconds HeldFilesForTesting::paused() const {
  HeldFiles& held = held_files();
  std::lock_guard lock(held.mutex);
  return held.paused;
}

// --- Full disk for tests -----------------------------------------------------------

FullDiskForTesting::FullDiskForTesting(const std::filesystem::path& folder, std::uint64_t room) {
  FullDisk& disk = full_disk();
  std::lock_guard lock(disk.mutex);
  disk.folder = folder.native();
  disk.room = room;
  disk.active.store(true);
}

FullDiskForTesting::~FullDiskForTesting() {
  FullDisk& disk = full_disk();
  std::lock_guard lock(disk.mutex);
  disk.active.store(false);
  disk.folder.clear();
}

void FullDiskForTesting::free(std::uint64_t bytes) {
  FullDisk& disk = full_disk();
  std::lock_guard lock(disk.mutex);
  disk.room += bytes;
}

}  // namespace tally::files
