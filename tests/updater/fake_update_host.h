// A host that records what the updater asks of it.
#pragma once

#include <string>
#include <vector>

#include "updater/update_host.h"

namespace test {

class FakeUpdateHost : public lal_Update::UpdateHost {
 public:
  bool answer = false;
  bool start_result = true;
  int questions = 0;
  std::string question_text, question_caption;
  std::vector<std::string> started;
  int ended = 0;
  // No process has this id (above Linux's largest), so a script waiting for
  // it goes on at once.
  std::uint32_t pid = 4194305;

  bool StartScript(const std::string& script_path) override {
    started.push_back(script_path);
    return start_result;
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    ++questions;
    question_text = text;
    question_caption = caption;
    return answer;
  }
  void EndProcess() override { ++ended; }
  std::uint32_t ProcessId() override { return pid; }
};

}  // namespace test
