/*
 * Builds the update window, wires its handlers and serves as the view that the update run drives.
 * The constructor creates the TUpdateRun with this form as its UpdateRunView. CreateComponents
 * lays out the controls, and FormCreate reads the command-line options into the run's flags. The
 * start button takes the update folder's run lock and hands over to the run. The run then calls
 * back through the view methods at the end of this file to set labels, progress, cursor, memo and
 * exit code. Exceptions that reach the application are logged beside the program and explained in
 * a dialog whose text depends on the exception's type.
 */
#include "tarvex/main/UpdateForm.h"

#include <QPainter>

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "common/controls/AboutDialog.h"
#include "common/controls/AppEvents.h"
#include "common/controls/VersionLabel.h"
#include "platform/base/IniFile.h"
#include "platform/base/Paths.h"
#include "platform/base/RunLock.h"
#include "platform/db/DbError.h"
#include "common/diagnostics/OperatorText.h"
#include "tarvex/review/PreRunValidation.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "tarvex/main/ExceptionForm.h"
#include "tarvex/main/ExceptionLog.h"
#include "tarvex/main/UpdateOptions.h"

namespace tolva::tarvex {
namespace {

// The dialog texts here break lines with carriage returns, so two CR in a row start a new
// paragraph.
constexpr char CR = '\r';

// Asked when the redo box is ticked; its breaks are the same CR characters.
const char* const kRedoQuestion =
    "wenn Sie dieses Update starten, müssen alle nachfolgenden Taxations-Updates \r"
    "auch noch einmal durchgeführt werden, ansonsten kann es zu falschen \r"
    "Abrechnungen kommen.\r\rMöchten Sie fortfahren?";

// The label belongs to `owner` for its lifetime and is placed inside `parent`; the progress labels
// pass nullptr for `parent`.
vcl::Label* newLabel(vcl::Component* owner, QWidget* parent, const char* name, const std::string& caption, int left,
                     int top)
{
    auto* label = new vcl::Label(owner, parent);
    label->SetName(name);
    label->SetCaption(caption);
    label->SetLeft(left);
    label->SetTop(top);
    return label;
}

// The bounds are given as corners and turned into width and height. For example, {49, 258, 229,
// 290} gives a button 180 wide and 32 high, and the three buttons leave 8-pixel gaps.
vcl::Button* newButton(vcl::Component* owner, const char* name, const std::string& caption,
                       const vcl::Rect& bounds)
{
    auto* button = new vcl::Button(owner);
    button->SetName(name);
    button->SetCaption(caption);
    button->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    return button;
}

}  // namespace

TVerticalLabel::TVerticalLabel(vcl::Component* owner, QWidget* parent) : ControlT<QWidget>(owner, parent) {}

// Only stores the text; update() schedules a repaint, and paintEvent draws it.
void TVerticalLabel::SetCaption(const std::string& caption)
{
    caption_ = caption;
    update();
}

// The origin moves to the bottom-left corner and the axes turn by -90 degrees, so text drawn left
// to right appears bottom to top. Width and height swap in the text box: on the 41×302 strip the
// text is centred in a 302×41 box.
void TVerticalLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(GetFont().toQFont());
    painter.setPen(vcl::toQColor(GetFont().Color()));
    painter.translate(0, height());
    painter.rotate(-90);
    painter.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter, QString::fromStdString(caption_));
}

namespace {

// Fills each empty member with the real one: program file, installation root, sleeper and clock.
// Members that tests already set stay as given.
UpdateFormEnvironment completed(UpdateFormEnvironment environment)
{
    if (environment.ProgramFile.empty())
        environment.ProgramFile = config::programFile();
    if (environment.InstallationRoot.empty())
        environment.InstallationRoot = config::TTolvaIniFile::GetInstallationRoot();
    if (!environment.Sleep)
        environment.Sleep = realSleeper();
    if (!environment.Clock)
        environment.Clock = [] { return base::Now(); };
    return environment;
}

}  // namespace

// environment_ is initialised before run_ because it is declared first, and run_ uses it. The
// reference members in the header are bound to run_ after it exists, for the same reason. The cast
// selects the private UpdateRunView base, so the run sees only the view methods.
TUpdateForm::TUpdateForm(vcl::Component* owner, UpdateFormEnvironment environment)
    : Form(owner),
      environment_(completed(std::move(environment))),
      run_(std::make_unique<TUpdateRun>(
          static_cast<UpdateRunView&>(*this),
          UpdateRunEnvironment{environment_.ProgramFile.parent_path(), updateFolderOf(environment_.InstallationRoot),
                               environment_.Sleep, environment_.Clock}))
{
}

// Drops the application-wide exception handler, whose lambda holds this form, when the form goes
// away. exists() is checked first so that no application object is required at that point.
TUpdateForm::~TUpdateForm()
{
    if (vcl::Application::exists() && vcl::application().OnException)
        vcl::application().OnException = nullptr;
    DoDestroy();
}

// A fixed pixel layout with a 551×302 client area. The right-hand controls end at x = 543, leaving
// an 8-pixel margin.
void TUpdateForm::CreateComponents()
{
    SetName("UpdateForm");
    SetCaption("Tolva-Taxations-Update");
    SetClientWidth(551);
    SetClientHeight(302);
    SetBorderStyle(vcl::BorderStyle::bsSingle);
    SetBorderIcons(vcl::biSystemMenu);
    SetPosition(vcl::Position::poScreenCenter);
    GetFont().SetName("Tahoma");
    GetFont().SetSize(8);

    YbAppEvents = new controls::TYbAppEvents(this);
    YbAppEvents->SetName("YbAppEvents");
    YbAppEvents->SetHintColor(13565435);
    YbAppEvents->SetSeparator('\0');  // no hint text holds it: an "@" stays an "@"
    YbAppEvents->SetHintHidePause(10000);
    YbAppEvents->SetHintStil(controls::hsRoundRect);
    YbAppEvents->SetHintTail(true);
    YbAppEvents->SetHintTailDevider(20);
    YbAppEvents->SetHintAlignment(controls::THintAlignment::taLeftJustify);
    YbAppEvents->SetHintShadowColor(vcl::clSilver);
    YbAppEvents->SetHintShadowSize(2);
    YbAppEvents->HintFont().SetName("Tahoma");
    YbAppEvents->HintFont().SetSize(8);
    YbAppEvents->SetActive(true);

    // Left strip with the program's name.
    LMDPanelFill3 = new vcl::Panel(this);
    LMDPanelFill3->SetName("LMDPanelFill3");
    // The strip is as tall as the client area, and the vertical label fills it.
    LMDPanelFill3->SetBounds(0, 0, 41, 302);
    LMDPanelFill3->SetColor(vcl::RGB(0x1F, 0x4E, 0x9A));
    lbOption = new TVerticalLabel(this, LMDPanelFill3);
    lbOption->SetName("lbOption");
    lbOption->SetBounds(0, 0, 41, 302);
    lbOption->SetCaption("Tolva-Taxations-Update");
    lbOption->GetFont().SetSize(16);
    lbOption->GetFont().SetStyle(vcl::fsBold);
    lbOption->GetFont().SetColor(vcl::clWhite);

    // Top notice area.
    LMDPanelFill1 = new vcl::Panel(this);
    LMDPanelFill1->SetName("LMDPanelFill1");
    // Starts at 49, which is 8 pixels past the 41-pixel strip. 49 + 494 = 543 is the right edge
    // shared by the bar and the buttons.
    LMDPanelFill1->SetBounds(49, 6, 494, 104);
    LMDPanelFill1->SetColor(vcl::clInfoBk);
    lbNotice1 = newLabel(this, LMDPanelFill1, "lbNotice1", "Dieses Programm aktualisiert die Tolva-Taxations-Daten.", 8, 4);
    lbNotice1->GetFont().SetStyle(vcl::fsBold);
    lbNotice2 = newLabel(this, LMDPanelFill1, "lbNotice2",
                         "Verhindern Sie bitte den Schreibzugriff auf die Tolva-Datenbank seitens anderer "
                         "Tolva-Benutzer. Schliessen Sie deswegen alle Tolva-Instanzen während Sie das Update "
                         "ausführen.",
                         8, 22);
    lbNotice3 = newLabel(this, LMDPanelFill1, "lbNotice3",
                         "Nehmen Sie bitte ein Backup Ihrer Tolva-Datenbank vor, bevor Sie dieses Programm "
                         "ausführen.",
                         8, 68);
    // Fixed boxes that wrap: the fonts of the host may be wider than the ones the texts were set in.
    for (vcl::Label* notice : {lbNotice1, lbNotice2, lbNotice3}) {
        notice->SetAutoSize(false);
        notice->SetWordWrap(true);
        notice->SetWidth(478);
    }
    // Heights are chosen so the boxes do not overlap: notice 2 ends at 22 + 44 = 66, before notice
    // 3 at 68. Notice 3 ends at 68 + 32 = 100, inside the 104-pixel panel.
    lbNotice1->SetHeight(18);
    lbNotice2->SetHeight(44);
    lbNotice3->SetHeight(32);

    // Hidden here; FormCreate places it over the notice panel and shows it only when the ShowMemo
    // option is set.
    Memo1 = new vcl::Memo(this);
    Memo1->SetName("Memo1");
    Memo1->SetScrollBars(vcl::ScrollStyle::ssVertical);
    Memo1->SetReadOnly(true);
    Memo1->SetVisible(false);

    // Progress of the file or script in hand, and of the run.
    lbMain = newLabel(this, nullptr, "lbMain", "Aktualisierung vom: ", 49, 116);
    lbDate = newLabel(this, nullptr, "lbDate", "", 175, 116);
    lbDetail = newLabel(this, nullptr, "lbDetail", "", 49, 134);
    // The count labels start at 443, are 100 wide and are right-justified, so the numbers end at
    // the shared 543 edge.
    lbCount = newLabel(this, nullptr, "lbCount", "0", 443, 134);
    lbDetailTotal = newLabel(this, nullptr, "lbDetailTotal", "insgesamt", 49, 152);
    lbTotal = newLabel(this, nullptr, "lbTotal", "0", 443, 152);
    for (vcl::Label* count : {lbCount, lbTotal}) {
        count->SetAutoSize(false);
        count->SetWidth(100);
        count->SetAlignment(vcl::Alignment::taRightJustify);
        // Redrawn every 10th record, hundreds of times a second: drawn at the pace of a 60 Hz screen.
        count->SetRedrawInterval(std::chrono::milliseconds(16));
    }
    lbDetail->SetAutoSize(false);
    lbDetail->SetWidth(380);
    for (vcl::Label* label : {lbMain, lbDate, lbDetail, lbCount, lbDetailTotal, lbTotal})
        label->SetVisible(false);

    pbar = new TProgressFill(this);
    pbar->SetName("pbar");
    pbar->SetBounds(49, 172, 494, 22);

    cbRedoTaxImport = new vcl::CheckBox(this);
    cbRedoTaxImport->SetName("cbRedoTaxImport");
    cbRedoTaxImport->SetCaption("Tarvex erneut durchführen");
    cbRedoTaxImport->SetBounds(49, 204, 300, 19);
    cbAutoVisible = new vcl::CheckBox(this);
    cbAutoVisible->SetName("cbAutoVisible");
    cbAutoVisible->SetCaption("Die Änderungen automatisch übernehmen");
    cbAutoVisible->SetBounds(49, 226, 300, 19);
    // Ticked by default; the run reads it through AutoVisibleChecked, and failedStatementMessage
    // asks the run for it.
    cbAutoVisible->SetChecked(true);

    btnTolva2 = newButton(this, "btnTolva2", "Taxierungs-Update starten", {49, 258, 229, 290});
    LMDShapeButton1 = newButton(this, "LMDShapeButton1", "Programm-Information", {237, 258, 387, 290});
    btnESC = newButton(this, "btnESC", "Programm beenden", {395, 258, 543, 290});

    // Shown only while the about dialog is open; LMDShapeButton1Click hides it again.
    Logo_Image = new vcl::Image(this);
    Logo_Image->SetName("Logo_Image");
    Logo_Image->SetBounds(447, 200, 96, 48);
    Logo_Image->SetStretch(true);
    Logo_Image->SetPicture(controls::productLogo(96, 48));
    Logo_Image->SetVisible(false);

    // Kept as the definition has them: hidden, nothing shows them.
    vLabel_DV = new controls::TqmwVersionLabel(this);
    vLabel_DV->SetName("vLabel_DV");
    vLabel_DV->SetVersionResource(controls::vrFileVersion);
    vLabel_DV->SetInfoPrefix("Compilierung");
    vLabel_DV->SetShowInfoPrefix(true);
    vLabel_DV->SetDateTimeFormat("dd.MM.yy");
    vLabel_DV->SetTransparent(true);
    vLabel_DV->SetVisible(false);
    vLabel_PV = new controls::TqmwVersionLabel(this);
    vLabel_PV->SetName("vLabel_PV");
    vLabel_PV->SetVersionResource(controls::vrProductVersion);
    vLabel_PV->SetInfoPrefix("Version");
    vLabel_PV->SetShowInfoPrefix(false);
    vLabel_PV->SetDateTimeFormat("dd.MM.yy");
    vLabel_PV->SetTransparent(true);
    vLabel_PV->SetVisible(false);

    TolvaAboutDialog1 = new controls::TTolvaAboutDialog(this);
    TolvaAboutDialog1->SetName("TolvaAboutDialog1");
    TolvaAboutDialog1->Application_Name = "Tolva-Taxations-Update";
    TolvaAboutDialog1->CopyWrite_Start = 2018;
    TolvaAboutDialog1->LogoImage = Logo_Image;
    TolvaAboutDialog1->Stretch_Image = true;
    TolvaAboutDialog1->Description = "Aktualisiert die ABDATA-Taxationsdaten der Tolva-Datenbank.";
    TolvaAboutDialog1->Support_Email = controls::aboutContactData().SupportEmail;
    TolvaAboutDialog1->Website = controls::aboutContactData().Website;

    // Both connections get the same parameters; the client library is set elsewhere at start-up.
    for (db::Database* database : {&TolvaDB, &TolvaDB2}) {
        database->SetDBParams(updateConnectionParams());
    }

    // Each lambda captures this, so these events must not fire after the form is destroyed.
    OnCreate = [this](vcl::Component* s) { FormCreate(s); };
    OnShow = [this](vcl::Component* s) { FormShow(s); };
    OnCloseQuery = [this](vcl::Component* s, bool& canClose) { FormCloseQuery(s, canClose); };
    OnClose = [this](vcl::Component* s, vcl::CloseAction& a) { FormClose(s, a); };
    btnTolva2->OnClick = [this](vcl::Component* s) { btnTolva2Click(s); };
    LMDShapeButton1->OnClick = [this](vcl::Component* s) { LMDShapeButton1Click(s); };
    btnESC->OnClick = [this](vcl::Component* s) { btnESCClick(s); };
    cbRedoTaxImport->OnClick = [this](vcl::Component* s) { cbRedoTaxImportClick(s); };
}

// Installs the exception handler first, so failures in the steps below already reach the log and
// dialog. The flags are reset before the options are parsed, so an option that is missing leaves
// false.
void TUpdateForm::FormCreate(vcl::Component*)
{
    vcl::application().OnException = [this](vcl::Component* s, const std::exception& e) {
        ApplicationEvents1Exception(s, e);
    };
    // The same folder the constructor gave the run; the run lock and the exception texts use this
    // value.
    TaxDir = updateFolderOf(environment_.InstallationRoot);
    FJustDiscount = false;
    FIgnoreDiscount = false;
    writeAutoCommitSetting();
    const UpdateOptions options = parseUpdateOptions(config::commandLine());
    FJustDiscount = options.JustDiscount;
    FIgnoreDiscount = options.IgnoreDiscount;
    // Gives the memo the notice panel's bounds, so when shown it covers that panel instead of
    // taking new space.
    Memo1->SetBounds(LMDPanelFill1->Left(), LMDPanelFill1->Top(), LMDPanelFill1->Width(), LMDPanelFill1->Height());
    // The client library of both connections is the database layer's setting (start-up sets it).
    FShowMemo = options.ShowMemo;
    FFullImport = options.FullImport;
    Memo1->SetVisible(FShowMemo);
    vcl::application().SetTitle(std::string(kUpdateCaption));
    pbar->SetUserValue(0);
    pbar->SetPosition(0);
    UpdateProgressColor();
    // Appends the program file's version text after a space to the caption set in
    // CreateComponents.
    SetCaption(Caption() + " " + GetFileVersionText(environment_.ProgramFile));
}

// A case-insensitive lookup reuses an existing ini file whatever its spelling on a case-sensitive
// file system; otherwise Tarvex.ini is created in the program folder. A write failure is only
// logged.
void TUpdateForm::writeAutoCommitSetting()
{
    const std::filesystem::path folder = ProgramFolder();
    const std::filesystem::path ini = base::findFileCaseInsensitive(folder, "Tarvex.ini").value_or(folder / "Tarvex.ini");
    try {
        base::IniFile(ini).WriteString("Settings", "AutoCommit", "True");
    } catch (const std::exception& e) {
        // Nothing reads the key; a read-only program folder must not keep the program from starting.
        config::logWarning("Tarvex: cannot write " + ini.string() + ": " + e.what());
    }
}

void TUpdateForm::FormShow(vcl::Component*) { ZoomWindow(); }

// Plain centring: a 1920-pixel screen and a 560-pixel window give left = 680.
void TUpdateForm::ZoomWindow()
{
    // The animated caption rectangle has no counterpart here; the window is only centred.
    const int left = (vcl::screen().Width() - Width()) / 2;
    const int top = (vcl::screen().Height() - Height()) / 2;
    SetLeft(left);
    SetTop(top);
}

// Also vetoes the title-bar close while a run is busy, not just the exit button.
void TUpdateForm::FormCloseQuery(vcl::Component*, bool& canClose) { canClose = !FBusy; }

void TUpdateForm::FormClose(vcl::Component*, vcl::CloseAction&) {}

// The RunLock is local, so the folder stays locked only while this handler and Start run, and is
// released when it returns.
void TUpdateForm::btnTolva2Click(vcl::Component*)
{
    if (FBusy) {
        run_->Start();  // ignored while a run is busy
        return;
    }
    // One run at a time on an update folder: a second one would fight the first over the database's
    // rows until one of them ends in a deadlock.
    // The folder itself is locked, so a read-only update folder is taken as well (the run only reads it).
    base::RunLock lock;
    std::string detail;
    // Busy and the two refusals return before Start, so nothing is touched. Held with a non-empty
    // detail still starts but logs the detail. NoFolder starts and leaves the report to the run.
    switch (lock.Acquire(TaxDir, kRunLockFileName, detail)) {
    case base::RunLock::Result::Busy:
        vcl::MessageBox(runInProgressMessage(TaxDir, lock.BusyHolderText()), std::string(kUpdateCaption),
                        vcl::MB_OK | vcl::MB_ICONWARNING);
        return;
    case base::RunLock::Result::CannotOpen:
    case base::RunLock::Result::CannotLock:
        config::logWarning("Tarvex: " + detail);
        vcl::MessageBox(runLockRefusedMessage(TaxDir, detail), std::string(kUpdateCaption),
                        vcl::MB_OK | vcl::MB_ICONERROR);
        return;
    case base::RunLock::Result::Held:
        if (!detail.empty())
            config::logWarning("Tarvex: " + detail);
        break;
    case base::RunLock::Result::NoFolder:
        break;  // the run itself reports it
    }
    run_->Start();
}

// `holder` is joined with no separator after the first sentence; the default empty holder leaves
// the text as it stands.
std::string runInProgressMessage(const std::filesystem::path& updateFolder, const std::string& holder)
{
    // The holder is named as the system lists it: another Tarvex, or any program that locked the folder.
    return "Im Update-Ordner " + updateFolder.string() + " läuft bereits ein Taxations-Update, oder ein anderes "
           "Programm hat den Ordner gesperrt." + holder +
           " Dieses Update wurde nicht gestartet, es wurde nichts geändert.\r\rWarten Sie, bis das laufende Update beendet ist, und "
           "starten Sie dann erneut.";
}

// `cause` is the RunLock detail text and sits on its own line between CR breaks.
std::string runLockRefusedMessage(const std::filesystem::path& updateFolder, const std::string& cause)
{
    return "Tarvex kann den Update-Ordner " + updateFolder.string() +
           " nicht für dieses Update sperren, damit kein zweites Update zugleich daran arbeitet:\r" + cause +
           "\r\rDas Update wurde nicht gestartet, es wurde nichts geändert. Der Benutzer, der Tarvex startet, muss "
           "den Update-Ordner lesen dürfen (auf einem Dateisystem ohne Ordnersperren auch darin schreiben). "
           "Geben Sie ihm diese Rechte und starten Sie erneut.";
}

// Close() still passes through FormCloseQuery, which checks FBusy again.
void TUpdateForm::btnESCClick(vcl::Component*)
{
    if (!FBusy)
        Close();
}

// The guard hides the logo again on return and also when Execute throws.
void TUpdateForm::LMDShapeButton1Click(vcl::Component*)
{
    if (FBusy)
        return;
    Logo_Image->SetVisible(true);
    struct HideLogo {
        vcl::Image* image;
        ~HideLogo() { image->SetVisible(false); }
    } hide{Logo_Image};
    TolvaAboutDialog1->Execute();
}

// Unticking needs no confirmation. The default button is the second one (No), so pressing Enter
// also unticks the box.
void TUpdateForm::cbRedoTaxImportClick(vcl::Component*)
{
    if (!cbRedoTaxImport->Checked())
        return;
    const int answer = vcl::MessageBox(kRedoQuestion, "Achtung", vcl::MB_YESNO | vcl::MB_ICONWARNING | vcl::MB_DEFBUTTON2);
    if (answer == vcl::IDNO)
        cbRedoTaxImport->SetChecked(false);
}

// The time is taken from the environment's clock, so tests get a fixed log stamp. A log that
// cannot be written is only logged as a warning, and the dialog is still shown.
void TUpdateForm::ApplicationEvents1Exception(vcl::Component*, const std::exception& e)
{
    const base::DateTime now = environment_.Clock();
    try {
        writeExceptionLog(ProgramFolder(), now, e);
    } catch (const std::exception& failure) {
        // The program folder may be read-only; the operator still gets the dialog.
        config::logWarning(std::string("Tarvex: exception log not written: ") + failure.what());
    }
    // The class name is in the exception log; the operator reads what happened and what to do.
    vcl::MessageDlg(exceptionMessage(e), vcl::MsgDlgType::Error, vcl::mbOK);
}

// Checks in order: an engine error with codes that is not a lost connection; any other exception
// except a validation failure; then the validation failure, whose text depends on the folder.
std::string TUpdateForm::exceptionMessage(const std::exception& e) const
{
    // An error of the engine itself; a connection that was lost or could not be made again has its
    // own words (it carries no engine code).
    if (const auto* failed = dynamic_cast<const db::DbError*>(&e);
        failed && !failed->isConnectionLost() && !failed->gdsCodes().empty())
        return failedStatementMessage(*failed);
    if (!dynamic_cast<const ETaxationValidationException*>(&e))
        return diagnostics::operatorText(e);
    // The checks found no key file: often the folder is there but cannot be read.
    std::error_code ec;
    // The error_code overload does not throw. A folder that exists but sets `ec` (for example,
    // permission denied) gets the read-rights text; a folder that is absent gets the
    // missing-delivery text.
    std::filesystem::directory_iterator probe(TaxDir, ec);
    if (ec && std::filesystem::exists(TaxDir))
        return std::string(e.what()) + CR + CR + "Der Update-Ordner " + TaxDir.string() +
               " kann nicht gelesen werden (" + ec.message() +
               "). Geben Sie dem Benutzer, der Tarvex startet, Leserechte auf den Ordner und starten Sie erneut.";
    return std::string(e.what()) + CR + CR + "Im Update-Ordner " + TaxDir.string() +
           " fehlt die Lieferung oder ein Teil davon. Legen Sie die vollständige Lieferung in den Ordner und starten "
           "Sie erneut.";
}

// The review hint applies only when changes are not taken over automatically and the run has an
// OpenRun check. If that check throws, a warning is logged and the general advice is returned
// instead.
std::string TUpdateForm::failedStatementMessage(const db::DbError& e) const
{
    std::string text = std::string("Eine Anweisung an die Datenbank ist fehlgeschlagen (bei einem Update- oder "
                                   "Preis-Skript: eine Anweisung des Skripts). Was nicht festgeschrieben war, wurde "
                                   "nicht übernommen; Einzelheiten stehen im Fehlerprotokoll neben dem Programm.") +
                       CR + CR + diagnostics::operatorText(e);
    // Taken for review, what the run committed before the failure waits: say so and how to reach it.
    if (!run_->AutoVisible() && run_->Steps.OpenRun) {
        try {
            if (run_->Steps.OpenRun())
                return text + CR + CR + kMsgRowsWaitForReview;
        } catch (const std::exception& unknown) {
            config::logWarning(std::string("Tarvex: Ob der Lauf auf seine Prüfung wartet, konnte nicht festgestellt "
                                           "werden: ") + unknown.what());
        }
    }
    return text + CR + CR + "Beheben Sie die Ursache (ein fehlerhaftes Skript lassen Sie vom Lieferanten berichtigen) "
                            "und starten Sie das Update erneut.";
}

// The form owns the window, but the guard deletes it once ShowModal returns or throws, so each
// error gets a new window.
void TUpdateForm::ShowSqlError(const std::string& className, const std::string& message, const std::string& sql)
{
    auto* window = vcl::createForm<TfrmException>(this);
    window->lblException->SetCaption(className);
    window->memException->SetText(message + CR + CR + sql);
    struct Free {
        TfrmException* window;
        ~Free() { delete window; }
    } free{window};
    window->ShowModal();
}

// The colour comes from the user value against the maximum and is set only when it changes.
// Messages are then processed so the bar repaints during a long run.
void TUpdateForm::UpdateProgressColor()
{
    const vcl::TColor color = progressTextColor(pbar->UserValue(), pbar->MaxValue());
    if (pbar->FontColor() != color)
        pbar->SetFontColor(color);
    ProcessMessages();
}

// Messages are processed once after all the controls change, not once per control.
void TUpdateForm::SetControlsVisible(std::initializer_list<vcl::Control*> controls, bool visible)
{
    for (vcl::Control* control : controls)
        control->SetVisible(visible);
    ProcessMessages();
}

// Runs pending events, clicks included, in the middle of a run; the button and close handlers
// check FBusy for that reason.
void TUpdateForm::ProcessMessages() { vcl::application().ProcessMessages(); }

void TUpdateForm::SetMemoText(const std::string& text) { Memo1->SetText(text); }

// Sets the cursor for the whole screen, not just this window.
void TUpdateForm::SetBusyCursor(bool busy) { vcl::screen().SetCursor(busy ? vcl::crHourGlass : vcl::crDefault); }

void TUpdateForm::SetOptionsEnabled(bool enabled)
{
    cbRedoTaxImport->SetEnabled(enabled);
    cbAutoVisible->SetEnabled(enabled);
}

// Maps each RunLabel to its control; a value outside the enum falls back to lbMain.
vcl::Label* TUpdateForm::label(RunLabel which) const
{
    switch (which) {
    case RunLabel::Main: return lbMain;
    case RunLabel::Date: return lbDate;
    case RunLabel::Detail: return lbDetail;
    case RunLabel::Count: return lbCount;
    case RunLabel::DetailTotal: return lbDetailTotal;
    case RunLabel::Total: return lbTotal;
    }
    return lbMain;
}

void TUpdateForm::SetLabel(RunLabel which, const std::string& text) { label(which)->SetCaption(text); }

void TUpdateForm::SetLabelsVisible(std::initializer_list<RunLabel> labels, bool visible)
{
    for (RunLabel which : labels)
        label(which)->SetVisible(visible);
    ProcessMessages();
}

void TUpdateForm::SetProgressMax(int maxValue) { pbar->SetMaxValue(maxValue); }
int TUpdateForm::ProgressMax() const { return pbar->MaxValue(); }
int TUpdateForm::ProgressValue() const { return pbar->UserValue(); }

// The bar repaints at once, not when the loop next gets to it, then the text colour is recomputed.
void TUpdateForm::SetProgressValue(int value)
{
    pbar->SetUserValue(value);
    pbar->repaint();
    UpdateProgressColor();
}

// Resets the bar's position and recomputes the colour from the current user value.
void TUpdateForm::ResetProgress()
{
    pbar->SetPosition(0);
    UpdateProgressColor();
}

// Only posts the quit request with the code; the message loop ends after the current handler
// returns.
void TUpdateForm::RequestQuit(int exitCode) { vcl::application().PostQuit(exitCode); }

}  // namespace tolva::tarvex
