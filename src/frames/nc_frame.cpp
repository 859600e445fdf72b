#include "frames/nc_frame.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "frames/nc_picture.h"
#include "widgets/controls_ui.h"
#include "widgets/dialogs_ui.h"
#include "widgets/i18n_ui.h"
#include "config/resources.h"
#include "platform/utf8_path.h"
#include "output/output.h"
#include "nctool/bounds_scan.h"
#include "nctool/work_area.h"
#include "platform/text_key.h"
#include "preview/job_preview.h"

namespace fs = std::filesystem;

namespace lumaret {
namespace {

const char* const kCaption = "NC Tool";
const char* const kFilter = "nc files (*.nc;*.gc;*.gcode;)|*.nc;*.gc;*.gcode;";
const char* const kStartFile = "jsonFile.json";
const int kSmallestPoints = 9;  // the bounds label's font gives way down to this

// One scan at a time in this process: a scan left running by a closed window finishes
// before the next one starts, so two never share the machine's few cores.
std::mutex& scanOrder() {
    static std::mutex m;
    return m;
}

wxBitmap loadButtonPicture(const std::string& name) {
    const auto path = getPath(name);
    wxImage image;
    wxLogNull quiet;
    if (!path || !image.LoadFile(u8(*path), wxBITMAP_TYPE_ANY) || !image.IsOk())
        throw MissingPicture("NC Tool: the button picture " + name + " is missing or unreadable", false);
    return wxBitmap(image);
}

const char* stageText(nc::ScanError::Stage stage) {
    switch (stage) {
    case nc::ScanError::Stage::ReadSource: return textKey("无法读取文件");
    case nc::ScanError::Stage::WriteTempCopy: return textKey("无法写入临时文件");
    case nc::ScanError::Stage::ReadTempCopy: return textKey("无法读取临时文件");
    case nc::ScanError::Stage::WriteDestination: return textKey("无法保存文件");
    }
    return textKey("无法读取文件");
}

// The message box text for a failed file: what failed, which file, and why.
wxString failureText(const nc::ScanError& e) {
    return tr(stageText(e.stage())) + "\n" + u8(e.path()) + "\n" + u8(e.reason());
}

wxString passedOverText(std::size_t count, std::size_t firstLine) {
    return wxString::Format(tr("跳过 %s 行无法读取的坐标，首行：第 %s 行"),
                            u8(std::to_string(count)), u8(std::to_string(firstLine)));
}

// Arcs the board would refuse (radius too small, no end or centre in the plane): the
// bounds count only their end points, so the user should know the frame may differ.
wxString refusedArcsText(std::size_t count, std::size_t firstLine) {
    return wxString::Format(tr("控制板拒绝 %s 段圆弧，仅计终点，首行：第 %s 行"),
                            u8(std::to_string(count)), u8(std::to_string(firstLine)));
}

// Progress of the scan as posted texts; the window may be gone by the time they run.
class PostedProgress final : public nc::ProgressObserver {
public:
    PostedProgress(std::shared_ptr<Liveness> life, MyFrame* frame) : life_(std::move(life)), frame_(frame) {}
    void progress(std::size_t i, std::size_t n) override {
        const std::string pct = nc::progressText(i, n);
        MyFrame* f = frame_;
        postToUi(life_, [f, pct] { f->showStatus(tr("转换") + u8(pct) + "%..."); });
    }

private:
    std::shared_ptr<Liveness> life_;
    MyFrame* frame_;
};

// Progress of the drawing, under the picture.
class PostedDrawProgress final : public nc::ProgressObserver {
public:
    PostedDrawProgress(std::shared_ptr<Liveness> life, MyFrame* frame) : life_(std::move(life)), frame_(frame) {}
    void progress(std::size_t i, std::size_t n) override {
        const std::string pct = nc::progressText(i, n);
        MyFrame* f = frame_;
        postToUi(life_, [f, pct] { f->showPictureLine(wxString::Format(tr("绘制图形 %s%%..."), u8(pct))); });
    }

private:
    std::shared_ptr<Liveness> life_;
    MyFrame* frame_;
};

}  // namespace

// Removes a copy this window no longer needs (a failure leaves a stray file, nothing worse).
void removeCopy(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) fs::remove(pathFromUtf8(path), ec);
}

MyFrame::MyFrame()
    : ScaffoldFrame(FrameLook{"NC Tool", "tool.ico", wxSize(615, 760), palette::field, 5, "bg_nc.bmp", "MyFrame",
                              false, false, true}) {
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnCloseWindow, this);

    const bool english = languagename == "en";
    const wxBitmap change = loadButtonPicture(english ? "change_en.bmp" : "change.bmp");
    const wxBitmap save = loadButtonPicture(english ? "save_en.bmp" : "save.bmp");
    const wxColour white("#ffffff");
    wxWindow* bg = background();

    // Control table: position, size, content, colours.
    prjPath = new wxTextCtrl(bg, wxID_ANY, tr("选择文件"), {40, 42}, {450, 40}, wxTE_READONLY);
    prjPath->SetBackgroundColour(palette::field);
    prjPath->SetForegroundColour(white);
    button_selfile = makeFlatButton(bg, "...", {500, 42}, {60, 39}, wxColour("#797979"));
    button_change = new wxBitmapButton(bg, wxID_ANY, change, {40, 110}, {200, 50}, wxBORDER_NONE);
    button_export = new wxBitmapButton(bg, wxID_ANY, save, {40, 110}, {200, 50}, wxBORDER_NONE);
    changetext = makeLabel(bg, "", {260, 120}, {200, 50}, white);
    boundstext = makeLabel(bg, "", {40, 180}, {400, 50}, white, wxNullColour, wxST_ELLIPSIZE_MIDDLE);
    travelMoves = new wxCheckBox(bg, wxID_ANY, tr("显示空移"), {450, 192}, {125, 26});
    travelMoves->SetValue(true);
    travelMoves->SetForegroundColour(white);
    {
        wxFont small = travelMoves->GetFont();  // room for the label in either language
        small.SetPointSize(10);
        travelMoves->SetFont(small);
    }
    picture = new JobPicture(bg, {40, 240}, {535, 420});
    picturetext = makeLabel(bg, "", {40, 668}, {405, 30}, white);
    button_stopdraw = makeFlatButton(bg, tr("停止绘制"), {455, 666}, {120, 30}, wxColour("#797979"));
    button_stopdraw->Hide();

    button_selfile->Bind(wxEVT_BUTTON, &MyFrame::OnSelFile, this);
    travelMoves->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { picture->showTravelMoves(travelMoves->GetValue()); });
    button_stopdraw->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (drawCancel_) *drawCancel_ = true;
    });
    picture->onDetailWanted = [this](const preview::View& view) { drawDetail(view); };
    button_change->Bind(wxEVT_BUTTON, &MyFrame::OnReadBtn, this);
    button_export->Bind(wxEVT_BUTTON, &MyFrame::OnExport, this);

    showReady();
    readStartFile();
    finishScaffold();
}

std::string MyFrame::getLanguage() const { return lumaret::getLanguage(); }

void MyFrame::readStartFile() {
    const fs::path file = pathFromUtf8(basePath()) / kStartFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(utf8FromPath(file) + ": cannot be read");
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(utf8FromPath(file) + ": not valid JSON (" + e.what() + ")");
    }
    trace(doc.dump());
    if (!doc.is_object() || !doc.contains("prjPath"))
        throw std::runtime_error(utf8FromPath(file) + ": no member \"prjPath\"");
    if (!doc["prjPath"].is_string())
        throw std::runtime_error(utf8FromPath(file) + ": \"prjPath\" is not a text");
    prjPath->SetValue(u8(doc["prjPath"].get<std::string>()));
}

void MyFrame::showStatus(const wxString& text) { setWrappedLabel(changetext, text); }

void MyFrame::showPictureLine(const wxString& text) { fitLabel(picturetext, text, kSmallestPoints); }

void MyFrame::showSummary(const preview::RenderStats& stats, const std::optional<nc::Travel>& area) {
    const preview::SummaryText t = preview::summaryOf(stats, area);
    wxString text;
    if (t.key) {
        text = tr(t.key);
        for (const std::string& v : t.values) text.Replace("%s", u8(v), false);
    }
    if (stats.cancelled) text = tr("绘制已停止，只显示了一部分");
    showPictureLine(text);
}

void MyFrame::stopDrawing() {
    if (drawCancel_) *drawCancel_ = true;
    if (detailCancel_) *detailCancel_ = true;
    ++detailRequests_;
    detailDrawing_ = false;
}

void MyFrame::drawDetail(const preview::View& view) {
    if (!drawn_ || drawing_) return;
    if (detailCancel_) *detailCancel_ = true;
    detailCancel_ = std::make_shared<std::atomic<bool>>(false);
    const unsigned request = ++detailRequests_;
    detailDrawing_ = true;
    const Drawn job = *drawn_;
    const bool travel = travelMoves->GetValue();
    std::thread([life = liveness(), f = this, job, view, travel, cancel = detailCancel_, request] {
        preview::RenderOptions options;
        options.area = job.area;
        options.cancel = cancel.get();
        std::shared_ptr<preview::JobPreview> p;
        try {
            p = std::make_shared<preview::JobPreview>(
                preview::previewJob(job.path, job.bounds, view.width, view.height, options, travel, view));
        } catch (const std::exception& e) {
            trace(std::string("NC picture: ") + e.what());
        }
        postToUi(life, [f, p, request] {
            if (request != f->detailRequests_) return;  // a newer view or job came meanwhile
            f->detailDrawing_ = false;
            if (p && !p->stats.cancelled) f->picture->setDetail(p);
        });
    }).detach();
}

void MyFrame::showBounds(const wxString& text) { fitLabel(boundstext, text, kSmallestPoints); }

void MyFrame::showReady() {
    button_selfile->Enable();
    button_export->Hide();
    button_change->Enable();
    button_change->Show();
}

void MyFrame::showScanned() {
    showStatus(tr("转换100%"));
    button_selfile->Enable();
    button_change->Hide();
    button_export->Show();
    button_export->Enable();
}

void MyFrame::OnSelFile(wxCommandEvent&) {
    const auto chosen = dialogs().chooseOpenFile(this, tr("选择文件"),
                                                 u8(nc::chooserStartFolder(toUtf8(prjPath->GetValue()))), kFilter);
    if (!chosen) return;
    prjPath->SetValue(*chosen);
    trace("prjPath:" + toUtf8(*chosen));
    showStatus("");
    showBounds(tr("已选择文件，请先转换..."));
    showReady();
}

void MyFrame::OnReadBtn(wxCommandEvent&) {
    if (scanning_) return;
    const wxString text = prjPath->GetValue();
    if (text.empty() || text == tr("选择文件")) {
        dialogs().showMessage(this, tr("选择文件"), kCaption);
        return;
    }
    showBounds(tr("转换中..."));
    scanning_ = true;
    stopDrawing();
    drawing_ = false;
    button_stopdraw->Hide();
    drawn_.reset();
    picture->clear();
    showPictureLine("");
    removeCopy(tempCopy);
    tempCopy = nc::newTempCopyPath(basePath());
    copyStamp.reset();
    DrawRequest draw;
    draw.width = picture->GetClientSize().x;
    draw.height = picture->GetClientSize().y;
    draw.area = nc::learnedWorkArea();
    draw.cancel = drawCancel_ = std::make_shared<std::atomic<bool>>(false);
    std::thread(&MyFrame::OnRead, liveness(), this, toUtf8(text), tempCopy, draw).detach();
}

void MyFrame::OnRead(std::shared_ptr<Liveness> life, MyFrame* f, std::string path, std::string tempCopy,
                     DrawRequest draw) {
    std::lock_guard<std::mutex> order(scanOrder());
    trace("OnRead-----------");
    auto post = [&life](std::function<void()> fn) { postToUi(life, std::move(fn)); };

    post([f] {
        f->button_selfile->Disable();
        f->button_change->Show();
        f->button_export->Hide();
        f->boundsContent.clear();
        f->fileHasBounds = false;
    });

    PostedProgress progress(life, f);
    nc::ScanResult r;
    try {
        r = nc::scanFile(path, tempCopy, &progress);
    } catch (const nc::ScanError& e) {
        // Nothing half-done is shown as done: the user gets the reason and can choose again.
        // Texts are looked up on the UI thread only: a window built meanwhile may be
        // replacing the catalogs.
        post([f, e] {
            f->scanning_ = false;
            f->showStatus("");
            f->showBounds(tr(stageText(e.stage())));
            f->showReady();
            dialogs().showMessage(f, failureText(e), kCaption);
        });
        return;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        post([f, what] {
            f->scanning_ = false;
            f->showStatus("");
            f->showBounds(tr("无法读取文件"));
            f->showReady();
            dialogs().showMessage(f, tr("无法读取文件") + "\n" + u8(what), kCaption);
        });
        return;
    }

    // What the picture reads: the job as scanned (its copy), or a converted file itself.
    std::string drawPath = tempCopy;
    nc::ScanResult framed = r;
    switch (r.outcome) {
    case nc::ScanResult::Outcome::SourceMissing:
        post([f] {
            f->scanning_ = false;
            f->showBounds(tr("文件出错，请先重新选择..."));
            f->showReady();
        });
        return;
    case nc::ScanResult::Outcome::AlreadyConverted: {
        drawPath = path;
        const std::string line = r.foundLine;
        post([f, line] {
            f->showBounds(u8(line) + tr("原文件已转换."));
            f->showStatus(tr("转换100%"));
            f->fileHasBounds = true;
        });
        break;
    }
    case nc::ScanResult::Outcome::Scanned: {
        trace(std::to_string(r.lines));
        trace(r.bounds.minX.text() + " " + r.bounds.maxX.text() + " " + r.bounds.minY.text() + " " +
                r.bounds.maxY.text());
        const std::string label = nc::boundsLabel(r.bounds);
        const std::string header = r.header;
        const std::size_t passed = r.passedOver;
        const std::size_t first = r.firstPassedOver;
        const std::optional<nc::CopyStamp> stamp = r.copyStamp;
        const std::size_t refused = r.refusedArcs;
        const std::size_t firstRefused = r.firstRefusedArc;
        post([f, label, header, passed, first, stamp, refused, firstRefused] {
            wxString text = u8(label);
            if (passed > 0) text += "\n" + passedOverText(passed, first);
            if (refused > 0) text += "\n" + refusedArcsText(refused, firstRefused);
            f->showBounds(text);
            f->boundsContent = header;
            f->copyStamp = stamp;
        });
        break;
    }
    }
    post([f] {
        f->scanning_ = false;
        f->showScanned();
    });
    drawJob(life, f, drawPath, std::move(framed), draw);
}

void MyFrame::drawJob(std::shared_ptr<Liveness> life, MyFrame* f, std::string path, nc::ScanResult framed,
                      DrawRequest draw) {
    auto post = [&life](std::function<void()> fn) { postToUi(life, std::move(fn)); };
    if (*draw.cancel) return;
    post([f, cancel = draw.cancel] {
        if (cancel != f->drawCancel_) return;  // a newer read took over
        f->drawing_ = true;
        f->button_stopdraw->Show();
        f->showPictureLine(wxString::Format(tr("绘制图形 %s%%..."), "0.0"));
    });
    std::shared_ptr<preview::JobPreview> p;
    const char* failure = nullptr;
    try {
        if (framed.outcome == nc::ScanResult::Outcome::AlreadyConverted) {
            // Its header was not read as bounds: the frame comes from a scan all the same.
            nc::ScanOptions options;
            options.evenIfConverted = true;
            framed = nc::scanFile(path, options);
        }
        PostedDrawProgress progress(life, f);
        preview::RenderOptions options;
        options.area = draw.area;
        options.observer = &progress;
        options.totalLines = framed.lines;
        options.cancel = draw.cancel.get();
        p = std::make_shared<preview::JobPreview>(
            preview::previewJob(path, framed.bounds, draw.width, draw.height, options, true));
    } catch (const nc::ScanError& e) {
        failure = stageText(e.stage());
    } catch (const std::exception& e) {
        trace(std::string("NC picture: ") + e.what());
        failure = textKey("无法读取文件");
    }
    post([f, p, failure, path, framed, draw] {
        if (draw.cancel != f->drawCancel_) return;
        f->drawing_ = false;
        f->button_stopdraw->Hide();
        if (!p) {
            f->showPictureLine(tr(failure));
            return;
        }
        // A stopped drawing shows what it has; no sharper parts are drawn of it.
        if (!p->stats.cancelled) f->drawn_ = Drawn{path, framed.bounds, draw.area, framed.lines};
        f->picture->setOverview(p);
        f->showSummary(p->stats, draw.area);
    });
}

void MyFrame::OnExport(wxCommandEvent&) {
    if (fileHasBounds) {
        dialogs().showMessage(this, tr("原文件已转换."), kCaption);
        return;
    }
    if (boundsContent.empty()) {
        dialogs().showMessage(this, tr("无法检测范围"), kCaption);
        return;
    }
    button_selfile->Disable();
    const std::string source = toUtf8(prjPath->GetValue());
    const auto chosen = dialogs().chooseSaveFile(this, tr("保存为:"), u8(nc::chooserStartFolder(source)),
                                                 "ncfile", kFilter);
    trace("export");
    if (chosen) {
        // Runs in this handler: the label is repainted at each progress step so a long
        // export still shows that it moves.
        struct LabelProgress final : nc::ProgressObserver {
            MyFrame* frame;
            explicit LabelProgress(MyFrame* f) : frame(f) {}
            void progress(std::size_t i, std::size_t n) override {
                frame->showStatus(tr("保存") + u8(nc::progressText(i, n)) + "%...");
                frame->changetext->Update();
            }
        } progress(this);
        try {
            nc::exportFile(boundsContent, tempCopy, source, toUtf8(*chosen), &progress, nc::LineBlocks::kDefaultChunk,
                           copyStamp ? &*copyStamp : nullptr);
            showStatus(tr("保存100%"));
            dialogs().showMessage(this, tr("保存成功!"), kCaption);
            // The path on a line of its own, so a long one is shortened in its middle
            // and the message stays whole.
            showBounds(tr("保存成功!") + "\n" + *chosen);
        } catch (const nc::ScanError& e) {
            showStatus("");
            dialogs().showMessage(this, failureText(e), kCaption);
        } catch (const std::exception& e) {
            showStatus("");
            dialogs().showMessage(this, tr("无法保存文件") + "\n" + u8(e.what()), kCaption);
        }
    }
    button_export->Enable();
    button_selfile->Enable();
}

void MyFrame::OnCloseWindow(wxCloseEvent&) {
    trace("close");
    stopDrawing();
    if (!scanning_) removeCopy(tempCopy);  // a running scan still writes it
    returnHome(this);
}

}  // namespace lumaret
