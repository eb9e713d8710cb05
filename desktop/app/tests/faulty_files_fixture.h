#pragma once
// A file system for tests that passes every call to another one, keeps a log of the writing
// calls, and can fail the n-th write, flush or rename (counted from when it is asked), or give
// a file's bytes cut short on the n-th read of a path that ends in a given text. A step watcher
// hears every call that changes the disk, just before and just after it: where a kill could
// strike.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/file_system.h"

namespace mendly::app::core::testing {

class FaultyFiles final : public platform::FileSystem {
 public:
  explicit FaultyFiles(platform::FileSystem& inner) : inner_(inner) {}

  // Each call adds one more failing call: fail_write(1) and fail_write(2) fail the next two.
  void fail_write(int nth) { write_faults_.insert(writes_ + nth); }
  void fail_flush(int nth) { flush_faults_.insert(flushes_ + nth); }
  void fail_replace(int nth) { replace_faults_.insert(replaces_ + nth); }
  void cut_read(std::string path_end, int nth) {
    cut_end_ = std::move(path_end);
    cut_fault_ = matching_reads_ + nth;
  }
  void clear() {
    write_faults_.clear();
    flush_faults_.clear();
    replace_faults_.clear();
    cut_fault_ = 0;
  }

  // Called with (the step, true) before each call that changes the disk and (the step, false)
  // after it: create_folder, create_file, write, flush, replace, move, remove.
  using StepWatcher = std::function<void(const std::string& step, bool before)>;
  void watch_steps(StepWatcher watcher) { watcher_ = std::move(watcher); }

  [[nodiscard]] int writes() const { return writes_; }
  [[nodiscard]] int flushes() const { return flushes_; }
  [[nodiscard]] int replaces() const { return replaces_; }
  // "create <path>", "write", "flush", "close", "replace <from> -> <to>", in call order.
  [[nodiscard]] std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

  platform::OsResult<platform::FileFacts> facts(std::string_view path, platform::Follow follow) const override {
    return inner_.facts(path, follow);
  }
  platform::OsResult<std::vector<platform::DirEntry>> list(std::string_view folder) const override {
    return inner_.list(folder);
  }
  platform::OsResult<std::unique_ptr<platform::ExclusiveFile>> open_exclusive(std::string_view path) override {
    return inner_.open_exclusive(path);
  }
  platform::OsResult<void> move(std::string_view from, std::string_view to) override {
    const Step step(*this, "move " + std::string(from) + " -> " + std::string(to));
    if (replace_faults_.contains(++replaces_)) return std::unexpected(platform::os_error("MoveFileExW", 5));
    return inner_.move(from, to);
  }
  platform::OsResult<void> create_folder(std::string_view path, platform::Parents parents) override {
    const Step step(*this, "create_folder " + std::string(path));
    return inner_.create_folder(path, parents);
  }
  platform::OsResult<void> remove_empty_folder(std::string_view path) override {
    const Step step(*this, "remove " + std::string(path));
    return inner_.remove_empty_folder(path);
  }
  platform::OsResult<void> remove_tree(std::string_view path) override {
    const Step step(*this, "remove " + std::string(path));
    return inner_.remove_tree(path);
  }
  platform::OsResult<std::string> read_file(std::string_view path, std::uint64_t max_bytes) const override {
    auto bytes = inner_.read_file(path, max_bytes);
    if (bytes && !cut_end_.empty() && path.ends_with(cut_end_) && ++matching_reads_ == cut_fault_ &&
        !bytes->empty()) {
      bytes->pop_back();
    }
    return bytes;
  }
  platform::OsResult<std::unique_ptr<platform::WritableFile>> create_file(std::string_view path) override {
    const Step step(*this, "create " + std::string(path));
    note("create " + std::string(path));
    auto file = inner_.create_file(path);
    if (!file) return std::unexpected(std::move(file).error());
    return std::make_unique<Writable>(*this, std::move(*file));
  }
  platform::OsResult<void> replace(std::string_view from, std::string_view to) override {
    const Step step(*this, "replace " + std::string(from) + " -> " + std::string(to));
    note("replace " + std::string(from) + " -> " + std::string(to));
    if (replace_faults_.contains(++replaces_)) return std::unexpected(platform::os_error("MoveFileExW", 5));
    return inner_.replace(from, to);
  }

 private:
  class Writable final : public platform::WritableFile {
   public:
    Writable(FaultyFiles& owner, std::unique_ptr<platform::WritableFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    ~Writable() override { owner_.note("close"); }
    platform::OsResult<void> write(std::string_view bytes) override {
      const Step step(owner_, "write");
      owner_.note("write");
      if (owner_.write_faults_.contains(++owner_.writes_)) {
        // A disk that fills up half way: part of the bytes lands, then the call fails.
        (void)inner_->write(bytes.substr(0, bytes.size() / 2));
        return std::unexpected(platform::os_error("WriteFile", 112));
      }
      return inner_->write(bytes);
    }
    platform::OsResult<void> flush() override {
      const Step step(owner_, "flush");
      owner_.note("flush");
      if (owner_.flush_faults_.contains(++owner_.flushes_)) return std::unexpected(platform::os_error("FlushFileBuffers", 1117));
      return inner_->flush();
    }

   private:
    FaultyFiles& owner_;
    std::unique_ptr<platform::WritableFile> inner_;
  };

  // Tells the watcher of one step, before and (when it goes) after.
  class Step {
   public:
    Step(FaultyFiles& owner, std::string what) : owner_(owner), what_(std::move(what)) {
      if (owner_.watcher_) owner_.watcher_(what_, true);
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    ~Step() {
      if (owner_.watcher_) owner_.watcher_(what_, false);
    }

   private:
    FaultyFiles& owner_;
    std::string what_;
  };

  void note(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }

  platform::FileSystem& inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  int writes_ = 0, flushes_ = 0, replaces_ = 0;
  std::set<int> write_faults_, flush_faults_, replace_faults_;
  StepWatcher watcher_;
  std::string cut_end_;
  mutable int matching_reads_ = 0;
  int cut_fault_ = 0;
};

}  // namespace mendly::app::core::testing
