#pragma once
// The application-events component: a non-visual component that offers the application's and the
// screen's events as its own, multicast to every instance of its class (the last registered first;
// an unchained instance, or a Handled flag for the action and shortcut events, ends the walk before
// the handler that was assigned before the first instance). It carries the application's hint and
// mouse settings and installs a styled hint window (rectangle, rounded, ellipse, shadow, tail).
//
// TQvoAppEvents and TYbAppEvents share the interface and differ in the hint window's padding, text
// inset, tail size and shadow pattern; each class keeps its own instance list, saved handlers and
// shared hint settings. Thread affinity: GUI thread.
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "common/controls/HintGeometry.h"
#include "common/forms/FormDefaults.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/HintWindow.h"

namespace tolva::controls {

class TAppEventsBase;

// The unit-level state of one application-events class.
class TAppEventList {
public:
    TAppEventList(HintFlavor flavor, const char* hintWindowClassName);
    ~TAppEventList();
    TAppEventList(const TAppEventList&) = delete;
    TAppEventList& operator=(const TAppEventList&) = delete;

    // Nothing for nullptr or an instance already listed. The first instance saves the application's
    // and the screen's handlers and installs the list's dispatchers.
    void AddAppEvent(TAppEventsBase* instance);
    // When the list becomes empty, UnhookAppEvents.
    void RemoveAppEvent(TAppEventsBase* instance);
    // Sets the fifteen events to none (the saved handlers are not put back).
    void UnhookAppEvents();

    int Count() const { return static_cast<int>(instances_.size()); }
    bool Hooked() const { return hooked_; }
    HintFlavor Flavor() const { return flavor_; }
    const vcl::HintWindowClass* StyledHintWindowClass() const { return &hintClass_; }

    // Shared hint settings: last writer wins, every constructor resets them.
    HintSettings Settings;
    // The fonts of the most recent instance (nullptr when there is none).
    vcl::Font* SharedHintFont = nullptr;
    vcl::Font* SharedSystemFont = nullptr;
    // Creates missing shared fonts from the system's hint font and then resets the settings.
    void EnsureHintFonts();

private:
    friend class TAppEventsBase;
    void hook();
    bool listed(TAppEventsBase* instance) const;
    std::vector<TAppEventsBase*> snapshot() const { return instances_; }

    HintFlavor flavor_;
    vcl::HintWindowClass hintClass_;
    std::vector<TAppEventsBase*> instances_;
    bool hooked_ = false;
    std::unique_ptr<vcl::Font> ownHintFont_, ownSystemFont_;

    struct Saved {
        vcl::NotifyEvent OnActivate, OnDeactivate;
        vcl::ExceptionEvent OnException;
        vcl::IdleEvent OnIdle;
        vcl::HelpEvent OnHelp;
        vcl::NotifyEvent OnHint;
        vcl::MessageEvent OnMessage;
        vcl::NotifyEvent OnMinimize, OnRestore;
        vcl::ShowHintEvent OnShowHint;
        vcl::ActionEvent OnActionExecute, OnActionUpdate;
        vcl::ShortCutEvent OnShortCut;
        vcl::NotifyEvent OnActiveControlChange, OnActiveFormChange;
    } saved_;

    // The dispatchers the application's events call while the list is hooked.
    template <class Call>
    bool walk(Call&& call);
    void dispatch(vcl::NotifyEvent TAppEventsBase::*event, vcl::NotifyEvent Saved::*saved, vcl::Component* sender);
    template <class Event, class First>
    void dispatchHandled(Event TAppEventsBase::*event, Event Saved::*saved, First& first, bool& handled);
    void dispatchMinimize(vcl::Component* sender);
    void dispatchException(vcl::Component* sender, const std::exception& e);
    void dispatchIdle(vcl::Component* sender, bool& done);
    bool dispatchHelp(std::uint16_t command, std::intptr_t data, bool& callHelp);
    void dispatchMessage(vcl::Message& msg, bool& handled);
    void dispatchShowHint(std::string& hintStr, bool& canShow, vcl::HintInfo& info);
};

// The system's status and hint font, or "MS Sans Serif" 8 pt when there is none.
void LoadSystemHintFont(vcl::Font& font);
// The message number the icon hook reacts to.
constexpr unsigned WM_PAINT = 15;

class TAppEventsBase : public vcl::Component {
public:
    ~TAppEventsBase() override;

    // Properties tied to the application or mouse object read the current value there.
    bool Active() const { return active_; }
    void SetActive(bool active);
    char Separator() const { return separator_; }
    void SetSeparator(char c) { separator_ = c; }
    vcl::TColor HintColor() const;
    void SetHintColor(vcl::TColor c);
    vcl::TColor FrameColor() const { return frameColor_; }
    void SetFrameColor(vcl::TColor c);
    int HintPause() const;
    void SetHintPause(int ms);
    bool ShowHint() const;
    void SetShowHint(bool show);
    int HintShortPause() const;
    void SetHintShortPause(int ms);
    int HintHidePause() const;
    void SetHintHidePause(int ms);
    vcl::Font& HintFont() { return hintFont_; }
    // A copy of the font, or of OriginalerFont when none is given.
    void SetHintFont(const vcl::Font* font);
    const vcl::Font& OriginalerFont() const { return originalerFont_; }
    void SetOriginalerFont(const vcl::Font&) {}  // read-only in effect
    THintStyle HintStil() const { return style_; }
    void SetHintStil(THintStyle s);
    bool HintTail() const { return tail_; }
    void SetHintTail(bool tail);
    int HintTailDevider() const { return tailDivider_; }
    void SetHintTailDevider(int divider);
    THintAlignment HintAlignment() const { return alignment_; }
    void SetHintAlignment(THintAlignment a);
    vcl::TColor HintShadowColor() const { return shadowColor_; }
    void SetHintShadowColor(vcl::TColor c);
    int HintShadowSize() const { return shadowSize_; }
    void SetHintShadowSize(int size);  // 0..15
    bool Chained() const { return chained_; }
    void SetChained(bool chained) { chained_ = chained; }
    bool ShowMainForm() const;
    void SetShowMainForm(bool show);
    bool UpdateMetricSettings() const;
    void SetUpdateMetricSettings(bool update);
    bool HintShortCuts() const;
    void SetHintShortCuts(bool show);
    bool BiDiRightToLeft() const;
    void SetBiDiRightToLeft(bool rtl);
    bool MouseDragImmediate() const;
    void SetMouseDragImmediate(bool immediate);
    int MouseDragThreshold() const;
    void SetMouseDragThreshold(int pixels);

    vcl::NotifyEvent OnActivate, OnDeactivate;
    vcl::ExceptionEvent OnException;
    vcl::IdleEvent OnIdle;
    vcl::HelpEvent OnHelp;
    vcl::NotifyEvent OnHint;
    vcl::MessageEvent OnMessage;
    vcl::NotifyEvent OnMinimize, OnRestore;
    vcl::ShowHintEvent OnShowHint;
    vcl::ActionEvent OnActionExecute, OnActionUpdate;
    vcl::ShortCutEvent OnShortCut;
    vcl::NotifyEvent OnActiveControlChange, OnActiveFormChange;
    // Paints the minimised application's icon on Canvas() (not multicast).
    vcl::NotifyEvent OnPaintIcon;

    // After the definition's values are set: pushes them to the application and mouse at once.
    void Loaded();
    void ApplyApplicationSettings();
    // The instance's own show-hint handler: while Active, Separator becomes a line break (CR).
    void SeparatorShowHint(std::string& hintStr, bool& canShow, vcl::HintInfo& info);
    // A message of the main window; true when handled (the icon was painted).
    bool MainWindowHook(vcl::Message& msg);
    // Paints the icon through OnPaintIcon and makes it the application's window icon.
    void PaintIcon();
    // The icon's canvas while PaintIcon runs, else nullptr.
    QPainter* Canvas() const { return canvas_; }
    // The last painted icon.
    const QPixmap& IconPicture() const { return icon_; }

    TAppEventList& List() const { return list_; }

protected:
    TAppEventsBase(vcl::Component* owner, TAppEventList& list);
    vcl::Font& originalerFontForCharset() { return originalerFont_; }

private:
    void shareSettings();

    TAppEventList& list_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool active_ = false;
    char separator_ = '@';
    vcl::TColor hintColor_ = vcl::clInfoBk;
    vcl::TColor frameColor_ = vcl::clBlack;
    int hintPause_ = 500;
    bool showHint_ = true;
    int hintShortPause_ = 50;
    int hintHidePause_ = 2500;
    vcl::Font originalerFont_;
    vcl::Font hintFont_;
    THintStyle style_ = hsRectangle;
    bool tail_ = false;
    int tailDivider_ = 2;
    THintAlignment alignment_ = THintAlignment::taLeftJustify;
    vcl::TColor shadowColor_ = vcl::clBtnShadow;
    int shadowSize_ = 0;
    bool chained_ = true;
    bool showMainForm_ = true;
    bool updateMetricSettings_ = true;
    bool hintShortCuts_ = true;
    bool rtl_ = false;
    bool dragImmediate_ = true;
    int dragThreshold_ = 5;
    QPainter* canvas_ = nullptr;
    QPixmap icon_;
};

// Sets the application's hint window class and returns the previous one; with hints on, they are
// switched off and on around the change so that the next hint uses the new class.
const vcl::HintWindowClass* SetHintWindowClass(const vcl::HintWindowClass* cls);

TAppEventList& qvoAppEventList();
TAppEventList& ybAppEventList();

// The base forms give its two fonts the form's character set (OriginalerFont first, then HintFont);
// TYbAppEvents is left as it is.
class TQvoAppEvents : public TAppEventsBase, public forms::ICharsetAware {
public:
    explicit TQvoAppEvents(vcl::Component* owner = nullptr);
    void ApplyCharset(int charset) override;
};

class TYbAppEvents : public TAppEventsBase {
public:
    explicit TYbAppEvents(vcl::Component* owner = nullptr);
};

// The styled hint window; it places itself at the mouse cursor and ignores the rectangle it is given.
class TStyledHintWindow : public vcl::HintWindow {
public:
    explicit TStyledHintWindow(TAppEventList& list);

    vcl::Rect CalcHintRect(int maxWidth, const std::string& hint) override;
    void ActivateHint(const vcl::Rect& rect, const std::string& hint) override;
    // Places the hint for a cursor position on a screen of the given size; the screen copy is
    // taken only when `background` is not given.
    void ActivateHintAt(vcl::Point cursor, int cursorMargin, const std::string& hint, int screenWidth,
                        int screenHeight, const QPixmap* background = nullptr);

    // The picture the window shows.
    QImage Compose() const;
    const HintShape& Shape() const { return shape_; }
    int TailDirection() const { return tailDirection_; }
    // The pixels below the cursor's hot spot: the cursor's own picture where Qt knows it, else the
    // usual cursor height.
    int GetCursorHeightMargin() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPainterPath makeHintRegion(bool shadow) const;
    void paintHintRegion(QPainter& p, const QPainterPath& region, bool shadow) const;
    void drawHintText(QPainter& p, const vcl::Rect& r) const;
    QFont hintFont() const;

    TAppEventList& list_;
    HintShape shape_;
    int tailDirection_ = 2;
    QPixmap background_;
};

class TQvoHintWindow : public TStyledHintWindow {
public:
    TQvoHintWindow() : TStyledHintWindow(qvoAppEventList()) {}
};

class TYbHintWindow : public TStyledHintWindow {
public:
    TYbHintWindow() : TStyledHintWindow(ybAppEventList()) {}
};

}  // namespace tolva::controls
