#pragma once
// What an operator would see wrong in a shown window: the window reaching beyond its screen's
// available area, a visible child sticking out of its parent, or a visible label, button or check box
// too small for its text. Scrolled contents (the widget inside a scroll area) may be larger than
// their viewport, so they are not held to it.
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

namespace tolva::testing {

// One line per problem, naming the widget by its object name (or class) and the sizes involved.
std::vector<std::string> windowProblems(QWidget* window);

// The widths a text needs without being cut: a label's lines, a button's caption with its margins,
// a check box's caption beside its indicator. Exposed for the checks' own tests.
bool labelCutsText(const QWidget* label, std::string* why = nullptr);
bool buttonCutsText(const QWidget* button, std::string* why = nullptr);

}  // namespace tolva::testing
