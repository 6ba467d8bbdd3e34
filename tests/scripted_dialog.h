// A file dialog for the form's tests: it answers from a script.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/form_environment.h"

namespace bq::test {

// Each Execute() takes the next answer, a path to accept or nothing for
// Cancel, and remembers what it proposed.
class TScriptedDialog : public TFileDialog {
  public:
    bool Execute() override {
        proposed.push_back(FileName());
        if (onExecute) onExecute();
        if (answers.empty()) return false;
        const std::optional<std::string> answer = answers.front();
        answers.pop_front();
        if (!answer) return false;
        SetFileName(*answer);
        return true;
    }
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> proposed;
    std::function<void()> onExecute;  // what happens while the dialog is up
};

}  // namespace bq::test
