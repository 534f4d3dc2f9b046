// A View that records what the application does to the window, and runs
// posted tasks on demand in the order a UI thread would.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/view.h"

namespace orv::testing {

class FakeView : public app::View {
 public:
  struct Box {
    app::BoxKind kind;
    std::string title;
    std::string text;
  };

  void setup_ui() override { record("setup_ui"); }
  std::string text(app::Field f) override { return fields[f]; }
  void set_text(app::Field f, const std::string& value) override {
    fields[f] = value;
    record("set " + std::to_string(static_cast<int>(f)) + " " + value);
  }
  void enable(app::Button b, bool on) override { enabled[b] = on; }
  void set_history_entries(const std::vector<std::string>& entries) override { history = entries; }
  void select_history(int index) override {
    record("select " + std::to_string(index));
    history_shown = history.empty() ? "" : history[static_cast<std::size_t>(index)];
  }
  std::string history_text() override { return history_shown; }
  void append_log(const std::string& line) override { log.push_back(line); }
  void show_box(app::BoxKind kind, const std::string& title, const std::string& text) override {
    boxes.push_back({kind, title, text});
  }
  bool ask_yes_no(const std::string& title, const std::string& text) override {
    boxes.push_back({app::BoxKind::kWarning, title, text});
    return answer_yes;
  }
  void enable_command(app::Action a, bool on) override { commands[a] = on; }
  void show_check(const std::vector<app::CheckResult>& rows, bool finished, bool open) override {
    check_rows = rows;
    check_finished = finished;
    ++check_shown;
    if (open) ++check_opened;
  }
  void show_trace(app::TraceRows& rows) override {
    trace = &rows;
    ++trace_shown;
  }
  std::optional<std::string> ask_save_path(const std::string& folder, const std::string& name) override {
    save_asked = {folder, name};
    return save_answer;
  }
  void close_window() override { closed = true; }
  void post(std::function<void()> task, int delay_ms) override {
    if (failing_posts > 0 && failing_posts-- > 0) throw std::runtime_error("窗口已关闭");
    std::lock_guard g(mutex_);
    if (!building_done_) record_locked("post " + std::to_string(delay_ms));
    queue_.push_back({now_ms_ + delay_ms, seq_++, std::move(task)});
  }

  // Runs the tasks due within `ms` of virtual time, earliest first, as the
  // event loop would; tasks they post join in.
  void run_for(int ms) {
    int end;
    {
      std::lock_guard g(mutex_);
      building_done_ = true;
      end = now_ms_ + ms;
    }
    for (;;) {
      Task t;
      {
        std::lock_guard g(mutex_);
        auto it = std::min_element(queue_.begin(), queue_.end(), [](const Task& a, const Task& b) {
          return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (it == queue_.end() || it->due > end) {
          now_ms_ = end;
          return;
        }
        t = std::move(*it);
        queue_.erase(it);
        now_ms_ = std::max(now_ms_, t.due);
      }
      t.fn();
    }
  }
  // Drops the panel timer and the bring-up, for tests that drive them themselves.
  void forget_pending() {
    std::lock_guard g(mutex_);
    building_done_ = true;
    queue_.clear();
  }

  std::map<app::Field, std::string> fields;
  std::map<app::Button, bool> enabled;
  std::vector<std::string> history;
  std::string history_shown;
  std::vector<std::string> log;
  std::vector<Box> boxes;
  std::vector<std::string> calls;  // construction-time calls, in order
  bool answer_yes = true;
  std::map<app::Action, bool> commands;
  std::vector<app::CheckResult> check_rows;
  bool check_finished = false;
  int check_shown = 0;
  app::TraceRows* trace = nullptr;
  int trace_shown = 0;
  int check_opened = 0;  // times the dialog was to open, or come up again
  std::pair<std::string, std::string> save_asked;
  std::optional<std::string> save_answer;
  bool closed = false;
  // So many of the next posts throw, as a failing window might.
  std::atomic<int> failing_posts{0};

 private:
  struct Task {
    int due = 0;
    long seq = 0;
    std::function<void()> fn;
  };
  void record(const std::string& c) {
    std::lock_guard g(mutex_);
    record_locked(c);
  }
  void record_locked(const std::string& c) {
    if (!building_done_) calls.push_back(c);
  }

  std::mutex mutex_;
  std::deque<Task> queue_;
  int now_ms_ = 0;
  long seq_ = 0;
  bool building_done_ = false;
};

}  // namespace orv::testing
