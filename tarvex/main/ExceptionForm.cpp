#include "tarvex/main/ExceptionForm.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace tolva::tarvex {
namespace {

// Room for the title bar and the frame while the window manager has not told their size yet.
constexpr int kFrameHeightAllowance = 40;
constexpr int kFrameWidthAllowance = 16;

}  // namespace

TfrmException::TfrmException(vcl::Component* owner) : Form(owner) {}

void TfrmException::CreateComponents()
{
    SetName("frmException");
    SetCaption("Exception");
    // The designed 1044 x 540, but never more than the screen offers (a small or scaled screen).
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1044, 540);
    SetWidth(std::min(1044, available.width() - kFrameWidthAllowance));
    SetHeight(std::min(540, available.height() - kFrameHeightAllowance));
    GetFont().SetName("MS Sans Serif");
    GetFont().SetSize(8);
    SetPosition(vcl::Position::poOwnerFormCenter);

    Panel1 = new vcl::Panel(this);
    Panel1->SetName("Panel1");
    Panel1->SetHeight(129);
    Panel1->SetAlign(vcl::Align::alTop);

    Image1 = new vcl::Image(this, Panel1);
    Image1->SetName("Image1");
    Image1->SetBounds(1, 1, 128, 127);
    Image1->SetCenter(true);
    Image1->SetPicture(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(96, 96));

    lblException = new vcl::Label(this, Panel1);
    lblException->SetName("lblException");
    lblException->SetAutoSize(false);
    lblException->SetBounds(129, 1, Panel1->Width() - 130, 127);
    lblException->SetAlignment(vcl::Alignment::taCenter);
    lblException->SetLayout(vcl::TextLayout::tlCenter);
    lblException->GetFont().SetStyle(vcl::fsBold);
    lblException->GetFont().SetHeight(-40);

    pnlButtons = new vcl::Panel(this);
    pnlButtons->SetName("pnlButtons");
    pnlButtons->SetHeight(41);
    pnlButtons->SetAlign(vcl::Align::alBottom);

    Button1 = new vcl::Button(this, pnlButtons);
    Button1->SetName("Button1");
    Button1->SetCaption("Close");
    Button1->SetBounds(8, 8, 90, 25);
    Button1->OnClick = [this](vcl::Component* s) { Button1Click(s); };

    memException = new vcl::Memo(this);
    memException->SetName("memException");
    memException->SetReadOnly(true);
    memException->SetScrollBars(vcl::ScrollStyle::ssBoth);
    memException->SetAlign(vcl::Align::alClient);

    // The label takes the panel's width beside the picture whenever the window is resized.
    OnResize = [this](vcl::Component*) { lblException->SetWidth(std::max(0, Panel1->Width() - 130)); };
}

void TfrmException::Button1Click(vcl::Component*) { Close(); }

}  // namespace tolva::tarvex
