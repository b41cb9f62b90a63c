#pragma once
// The formatted edit: a one-line edit for typed values (numbers, texts, dates, times) whose keys,
// pastes and focus changes go through FormatEditCore. The widget shows the core's text and caret.
// GUI thread only.
#include <QLineEdit>
#include <exception>
#include <functional>
#include <string>

#include "common/controls/FormatEditCore.h"
#include "platform/vcl/Controls.h"

namespace tolva::controls {

class TJxFormatEdit : public vcl::ControlT<QLineEdit> {
public:
    explicit TJxFormatEdit(vcl::Component* owner, QWidget* parent = nullptr);

    FormatEditCore& Core() { return core_; }

    TEditType GetEditType() const { return core_.GetEditType(); }
    void SetEditType(TEditType type);
    TNumRange GetNumRange() const { return core_.GetNumRange(); }
    void SetNumRange(TNumRange range);
    double MinMax() const { return core_.MinMax(); }
    void SetMinMax(double value);
    bool ReadOnly() const { return core_.ReadOnly; }
    void SetReadOnly(bool readOnly);

    std::string Text() const { return core_.Text(); }
    void SetText(const std::string& text);  // goes through the repair on change

    // Inner margins in pixels (2 each at creation).
    int Margin_Left() const { return marginLeft_; }
    void SetMargin_Left(int pixels);
    int Margin_Right() const { return marginRight_; }
    void SetMargin_Right(int pixels);

    std::function<void(vcl::Component* sender, const std::exception& e)> OnInvalidValue;
    std::function<void(vcl::Component* sender, TLimit kind)> OnLimit;
    vcl::NotifyEvent OnChange;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void showCore();
    void takeSelection();

    FormatEditCore core_;
    bool showing_ = false;
    int marginLeft_ = 2;
    int marginRight_ = 2;
};

}  // namespace tolva::controls
