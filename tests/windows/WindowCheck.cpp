/*
 * Lists what looks wrong in a shown Qt window: the frame leaving the screen's available area, a
 * visible child reaching outside its parent, or a label or button too small for its text.
 * windowProblems walks all descendant widgets and, for each one it does not skip, tests
 * containment and then asks labelCutsText and buttonCutsText whether the text fits. Those two
 * checks fill the optional why string through setWhy only when they report true.
 */
#include "tests/windows/WindowCheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace tolva::testing {
namespace {

std::string nameOf(const QWidget* w) {
    // Labels add at most 40 characters of their text; buttons add their whole raw caption,
    // ampersands included.
    std::string name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
    if (auto* l = qobject_cast<const QLabel*>(w)) name += " \"" + l->text().left(40).toStdString() + "\"";
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) name += " \"" + b->text().toStdString() + "\"";
    return name;
}

std::string rectText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// A caption as the button shows it: "&x" marks the mnemonic, "&&" is one "&".
QString shownCaption(QString text) {
    // Each "&&" becomes U+FFFF so the removal of single ampersands leaves it alone, then turns
    // back into one "&": "Save && &Quit" gives "Save & Quit".
    text.replace("&&", QString(QChar(0xFFFF)));
    text.remove('&');
    text.replace(QChar(0xFFFF), '&');
    return text;
}

bool isScrolledContent(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (!parent) return false;
    // Content counts as scrolled only when its parent is exactly the viewport of a scroll area,
    // its grandparent.
    auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
    return area && area->viewport() == parent;
}

void setWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

}  // namespace

bool labelCutsText(const QWidget* widget, std::string* why) {
    auto* label = qobject_cast<const QLabel*>(widget);
    // Labels showing a pixmap are not judged, since their size follows the picture rather than the
    // text.
    if (!label || label->text().isEmpty() || !label->pixmap().isNull()) return false;
    // Rich text is skipped because the font metrics below measure plain characters, not rendered
    // markup.
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        return false;
    const int m = label->margin();
    // The margin is taken off every side of the contents rectangle, so a margin of 4 shrinks a
    // 100x20 area to 92x12.
    const QRect area = label->contentsRect().adjusted(m, m, -m, -m);
    const QFontMetrics fm(label->font());
    if (!label->wordWrap()) {
        // With tabs expanded, this measures every line of the text, so both the widest line and
        // the total height must fit.
        const QSize need = fm.size(Qt::TextExpandTabs, label->text());
        if (need.width() <= area.width() && need.height() <= area.height()) return false;
        setWhy(why, "text needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                        std::to_string(area.width()) + "x" + std::to_string(area.height()));
        return true;
    }
    // Wrapped text breaks between words only: no word may be wider than the label.
    for (const QString& word : label->text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        if (fm.horizontalAdvance(word) > area.width()) {
            setWhy(why, "word \"" + word.left(40).toStdString() + "\" needs " +
                            std::to_string(fm.horizontalAdvance(word)) + ", has " + std::to_string(area.width()));
            return true;
        }
    }
    // heightForWidth at the current width gives the height the wrapped text needs, which is then
    // compared with the label's actual height.
    const int needHeight = label->heightForWidth(label->width());
    if (needHeight <= label->height()) return false;
    setWhy(why, "wrapped text needs height " + std::to_string(needHeight) + ", has " + std::to_string(label->height()));
    return true;
}

bool buttonCutsText(const QWidget* widget, std::string* why) {
    auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (!button || button->text().isEmpty()) return false;
    const QFontMetrics fm(button->font());
    const int textWidth = fm.horizontalAdvance(shownCaption(button->text()));
    const QStyle* style = button->style();
    int need = textWidth;
    // A check box or radio button needs room for its indicator and the gap beside it. Other
    // buttons need their margin on both sides: a 60-pixel caption with a margin of 6 needs 72.
    if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button))
        need += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
    else
        need += 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    if (need <= button->width() && fm.height() <= button->height()) return false;
    setWhy(why, "caption needs " + std::to_string(need) + "x" + std::to_string(fm.height()) + ", has " +
                    std::to_string(button->width()) + "x" + std::to_string(button->height()));
    return true;
}

std::vector<std::string> windowProblems(QWidget* window) {
    std::vector<std::string> problems;
    // Without a screen, the window is not checked against any available area.
    if (QScreen* screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        const QRect frame = window->frameGeometry();
        if (!available.contains(frame))
            problems.push_back("window " + rectText(frame) + " leaves the screen's available area " +
                               rectText(available));
    }
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // A child without area (a grid's corner button before it has columns) shows nothing.
        if (child->isWindow() || !child->isVisibleTo(window) || child->geometry().isEmpty()) continue;
        const QWidget* parent = child->parentWidget();
        // Child geometry is in parent coordinates, so it is compared with the parent's own rect at
        // origin 0,0.
        if (parent && !isScrolledContent(child) && !parent->rect().contains(child->geometry()))
            problems.push_back(nameOf(child) + " at " + rectText(child->geometry()) + " sticks out of " +
                               nameOf(parent) + " " + rectText(parent->rect()));
        std::string why;
        // The label check runs first; the button check runs only when the label check does not
        // report a cut.
        if (labelCutsText(child, &why) || buttonCutsText(child, &why))
            problems.push_back(nameOf(child) + " cuts its text: " + why);
    }
    return problems;
}

}  // namespace tolva::testing
