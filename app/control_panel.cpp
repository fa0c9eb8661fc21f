/*
 * Builds the conversion panel: a results list with a status and progress row on the left, and on
 * the right a fixed-width grid holding the run's choices and the Process, Stop and Goto buttons.
 * Value signals refresh the fields' look and the Process button. Only clicks, activations and
 * typing emit choice_changed, so initialise can fill the widgets without reporting a change.
 * read_choice gathers the widgets into a PanelChoice, which describe_choice turns into text.
 * During a run, begin_results adds a heading that later rows go under, newest first, and
 * set_running, set_progress and set_elapsed drive the progress row.
 */
#include "app/control_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/app_settings.h"

namespace pelmora {

namespace {

// The results list's columns.
constexpr int kNameColumn = 0;
constexpr int kResolutionColumn = 1;
constexpr int kResultColumn = 2;
constexpr int kOutputColumn = 3;
constexpr int kControlsWidth = 370;    // the result list gets the rest of the panel width
constexpr int kControlRowSpacing = 3;  // nine rows in the classic panel height
// Used as the output folder's placeholder text, and in describe_choice as "saved beside the
// photos".
constexpr const char* kBesidePhotos = "beside the photos";
// refresh_process_button puts this tooltip back whenever the typed folder exists or the field is
// empty.
constexpr const char* kOutputFolderTip =
    "Folder the converted photos are written to; empty: beside the photos";

// text is the combo item, mode is its item data (matched against the saved setting and returned by
// read_choice), and cost is its tooltip.
struct RawChoice {
    const char* text;
    const char* mode;
    const char* cost;
};
// Decode comes first because initialise falls back to index 0 when it cannot find the saved mode.
constexpr RawChoice kRawChoices[] = {
    {"Decode", kRawDecode, "the raw data is decoded: slowest, the best pictures"},
    {"Camera preview", kRawPreview,
     "the camera's own JPEG preview is resized, when it is large enough: fast"},
    {"Skip", kRawSkip, "raw files are left alone"},
};

// What the chosen width sizes.
struct ResizeBy {
    const char* text;
    // Stored as the item's data; read_choice returns it and initialise finds the item by it.
    bool long_edge;
    const char* what;
};
constexpr ResizeBy kResizeBy[] = {
    {"Width", false, "the chosen size is the photo's width as stored; the height follows"},
    {"Long edge", true,
     "the chosen size is the longer side of the photo as viewers show it, for landscape and "
     "portrait photos alike; the other side follows"},
};

// For example " 1920px" gives 1920, "-5x" gives -5 and "px" gives 0. At most ten characters, sign
// included, are taken, and if they are beyond the range of int, toInt gives 0.
int leading_integer(const QString& text) {
    // Like the C library's atoi: optional sign and leading digits, 0 when there are none.
    const QString trimmed = text.trimmed();
    int end = 0;
    if (end < trimmed.size() && (trimmed[end] == '-' || trimmed[end] == '+')) ++end;
    while (end < trimmed.size() && trimmed[end].isDigit() && end < 10) ++end;
    return trimmed.left(end).toInt();
}

// Only digits can be typed. A number outside 1..`top` (or none) stays in the field as typed,
// shown as refused, rather than losing the keystroke that took it out of range.
class DigitRangeValidator : public QValidator {
public:
    DigitRangeValidator(int top, QObject* parent) : QValidator(parent), top_(top) {}
    // Any non-digit, including signs and spaces, rejects the keystroke. Empty text, 0, 101 when
    // the top is 100, or a number too long for int is Intermediate: the field keeps it, but
    // hasAcceptableInput reports false.
    State validate(QString& text, int&) const override {
        for (QChar c : text)
            if (c < '0' || c > '9') return Invalid;
        bool ok = false;
        const int value = text.toInt(&ok);
        return ok && value >= 1 && value <= top_ ? Acceptable : Intermediate;
    }

private:
    int top_;
};

void show_refused(QLineEdit* edit, bool refused) {
    // The property remembers the current look, so the palette is replaced only when that look
    // changes.
    if (edit->property("refused").toBool() == refused) return;
    edit->setProperty("refused", refused);
    QPalette palette;  // nothing of its own: the field looks as the others again
    if (refused) {
        // Starts from the field's own palette so that only the base and text colours differ.
        palette = edit->palette();
        palette.setColor(QPalette::Base, kRefusedBase);
        palette.setColor(QPalette::Text, kRefusedText);
    }
    edit->setPalette(palette);
}

QString elapsed_text(qint64 milliseconds) {
    // For example 65000 ms gives "1:05" and 3725000 ms gives "1:02:05". Hours are not padded;
    // minutes are padded to two digits only in the form with hours.
    const qint64 seconds = milliseconds / 1000;
    if (seconds >= 3600)
        return QString("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QChar('0'))
            .arg(seconds % 60, 2, 10, QChar('0'));
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

}  // namespace

// For example width 1920, quality 90, colour "yuv", raw mode "decode" and no folder give "width
// 1920, quality 90, YUV, raw files: Decode, saved beside the photos". Any colour other than "rgb"
// reads as YUV, and a raw mode not in kRawChoices adds nothing.
QString describe_choice(const PanelChoice& choice) {
    QStringList parts;
    parts << (choice.long_edge ? "long edge " : "width ") +
                 (choice.width > 0 ? QString::number(choice.width) : QString("none"));
    parts << "quality " + QString::number(choice.quality);
    parts << (choice.colour == "rgb" ? "sRGB" : "YUV");
    for (const RawChoice& raw : kRawChoices)
        if (choice.raw_files == raw.mode) parts << QString("raw files: ") + raw.text;
    if (choice.no_enlarge) parts << "don't enlarge";
    if (choice.include_subfolders) parts << "subfolders included";
    parts << (choice.output_folder.isEmpty() ? QString("saved ") + kBesidePhotos
                                             : "saved to " + choice.output_folder);
    return parts.join(", ");
}

// Connections are made last, once every widget exists; the saved values come later, from
// initialise.
ControlPanel::ControlPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    create_widgets();
    lay_out_widgets();
    connect_widgets();
}

void ControlPanel::create_widgets() {
    process_button_ = new QPushButton(kCaptionSingle, this);
    preset_combo_ = new QComboBox(this);
    // Only the first kShownPresets entries of kWidthPresets are offered, while read_choice checks
    // its index against the whole table.
    for (int i = 0; i < kShownPresets; ++i) preset_combo_->addItem(kWidthPresets[i].text);
    preset_radio_ = new QRadioButton(this);
    custom_radio_ = new QRadioButton("Custom width:", this);
    custom_edit_ = new QLineEdit(this);
    custom_edit_->setMaxLength(127);
    // The validator is parented to the edit, so it goes with it. The 127-character limit lets the
    // text grow far longer than any accepted width; such text is then shown as refused.
    custom_edit_->setValidator(new DigitRangeValidator(kCustomWidthLimit, custom_edit_));
    auto* width_group = new QButtonGroup(this);
    width_group->addButton(preset_radio_);
    width_group->addButton(custom_radio_);

    result_list_ = new QTreeWidget(this);
    result_list_->setHeaderLabels({"Filename", "Original Resolution", "Result", "Output"});
    result_list_->setRootIsDecorated(false);
    result_list_->setItemsExpandable(false);
    result_list_->setAllColumnsShowFocus(true);
    result_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Columns as wide as their titles and cells; the result takes the width left, never
    // narrower than its title.
    QHeaderView* header = result_list_->header();
    header->setStretchLastSection(false);
    for (int column : {kNameColumn, kResolutionColumn, kOutputColumn})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kResultColumn, QHeaderView::Stretch);
    // The minimum section size applies to every column of the header, not only to the result
    // column.
    header->setMinimumSectionSize(header->sectionSizeHint(kResultColumn));

    goto_button_ = new QPushButton("Goto ImgFolder", this);
    quality_edit_ = new QLineEdit(this);
    quality_edit_->setMaxLength(3);
    quality_edit_->setValidator(new DigitRangeValidator(100, quality_edit_));
    quality_slider_ = new QSlider(Qt::Horizontal, this);
    quality_slider_->setRange(1, 100);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    stop_button_ = new QPushButton("Stop", this);
    stop_button_->setEnabled(false);
    progress_ = new QProgressBar(this);
    // The format is not drawn on the bar, but progress_->text() fills progress_count_ from it; for
    // example, value 3 with maximum 10 reads "3 of 10".
    progress_->setFormat("%v of %m");
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setVisible(false);
    // Styles that print the count on the bar cover it with the fill: it stands beside instead.
    progress_->setTextVisible(false);
    progress_count_ = new QLabel(this);
    progress_count_->setObjectName("progress_count");
    progress_count_->setVisible(false);
    elapsed_ = new QLabel(this);
    elapsed_->setObjectName("elapsed");

    no_enlarge_ = new QCheckBox("Don't enlarge", this);
    subfolders_ = new QCheckBox("Include subfolders", this);
    output_folder_ = new QLineEdit(this);
    output_folder_->setPlaceholderText(kBesidePhotos);
    browse_button_ = new QToolButton(this);
    browse_button_->setText("...");
    beside_button_ = new QToolButton(this);
    beside_button_->setText("x");
    // The folder chooser is reached through this function member; browse_output_folder calls it
    // with a start folder, and the dialog returns an empty string when cancelled.
    choose_folder_ = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, "Save to", start);
    };

    raw_files_ = new QComboBox(this);
    for (const RawChoice& choice : kRawChoices) {
        // The mode string is the item's data: initialise looks it up with findData and read_choice
        // reads it back.
        raw_files_->addItem(choice.text, QString(choice.mode));
        raw_files_->setItemData(raw_files_->count() - 1,
                                QString("%1: %2").arg(choice.text, choice.cost), Qt::ToolTipRole);
    }

    resize_by_ = new QComboBox(this);
    for (const ResizeBy& choice : kResizeBy) {
        resize_by_->addItem(choice.text, choice.long_edge);
        resize_by_->setItemData(resize_by_->count() - 1,
                                QString("%1: %2").arg(choice.text, choice.what), Qt::ToolTipRole);
    }

    yuv_radio_ = new QRadioButton("YUV", this);
    srgb_radio_ = new QRadioButton("sRGB", this);
    auto* colour_group = new QButtonGroup(this);
    colour_group->addButton(yuv_radio_);
    colour_group->addButton(srgb_radio_);
}

void ControlPanel::lay_out_widgets() {
    auto* controls = new QGridLayout;
    int row = 0;
    controls->addWidget(new QLabel("Output Resolution:", this), row, 0);
    auto* resize_by_row = new QHBoxLayout;
    resize_by_row->addWidget(new QLabel("Resize by:", this));
    resize_by_row->addWidget(resize_by_, 1);
    controls->addLayout(resize_by_row, row++, 1, 1, 2);
    controls->addWidget(preset_radio_, row, 0);
    controls->addWidget(preset_combo_, row++, 1, 1, 2);
    controls->addWidget(custom_radio_, row, 0);
    controls->addWidget(custom_edit_, row++, 1, 1, 2);
    controls->addWidget(new QLabel("Color space:", this), row, 0);
    controls->addWidget(yuv_radio_, row, 1);
    controls->addWidget(srgb_radio_, row++, 2);
    controls->addWidget(new QLabel("Quality (1-100)", this), row, 0);
    controls->addWidget(quality_edit_, row, 1);
    controls->addWidget(quality_slider_, row++, 2);
    controls->addWidget(new QLabel("Save to:", this), row, 0);
    auto* folder_row = new QHBoxLayout;
    folder_row->setSpacing(2);
    folder_row->addWidget(output_folder_, 1);
    folder_row->addWidget(browse_button_);
    folder_row->addWidget(beside_button_);
    controls->addLayout(folder_row, row++, 1, 1, 2);
    controls->addWidget(new QLabel("Camera raw files:", this), row, 0);
    controls->addWidget(raw_files_, row++, 1, 1, 2);
    controls->addWidget(no_enlarge_, row, 0);
    controls->addWidget(subfolders_, row++, 1, 1, 2);
    controls->addWidget(process_button_, row, 0);
    controls->addWidget(stop_button_, row, 1);
    controls->addWidget(goto_button_, row++, 2);
    // Rows 0 to 8 hold the controls; the stretch on row 9 keeps them packed at the top.
    controls->setRowStretch(row, 1);
    controls->setVerticalSpacing(kControlRowSpacing);
    controls->setContentsMargins(0, 0, 0, 0);

    auto* controls_box = new QWidget(this);
    controls_box->setLayout(controls);
    controls_box->setFixedWidth(kControlsWidth);

    auto* results = new QVBoxLayout;
    results->addWidget(result_list_, 1);
    auto* progress_row = new QHBoxLayout;
    progress_row->addWidget(status_, 1);
    progress_row->addWidget(progress_);
    progress_row->addWidget(progress_count_);
    progress_row->addWidget(elapsed_);
    results->addLayout(progress_row);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(results, 1);
    layout->addWidget(controls_box);
}

void ControlPanel::connect_widgets() {
    // Any index change, whether by the user or by initialise, selects the preset radio; likewise,
    // any text change in the custom edit selects the custom radio.
    connect(preset_combo_, &QComboBox::currentIndexChanged, this,
            [this] { preset_radio_->setChecked(true); });
    connect(custom_edit_, &QLineEdit::textChanged, this,
            [this] { custom_radio_->setChecked(true); });
    // The slider and the edit follow each other. The slider writes the edit only when the text
    // differs, and typing moves the slider with its signals blocked, so neither update loops back.
    connect(quality_slider_, &QSlider::valueChanged, this, &ControlPanel::show_slider_value);
    connect(quality_edit_, &QLineEdit::textEdited, this, &ControlPanel::follow_quality_edit);
    connect(process_button_, &QPushButton::clicked, this, &ControlPanel::process_requested);
    connect(stop_button_, &QPushButton::clicked, this, &ControlPanel::stop_requested);
    connect(goto_button_, &QPushButton::clicked, this, &ControlPanel::goto_folder_requested);
    for (QRadioButton* radio : {preset_radio_, custom_radio_, yuv_radio_, srgb_radio_})
        connect(radio, &QRadioButton::toggled, this, &ControlPanel::refresh_process_button);
    // textChanged also fires for setText and clear, so the refused look follows every change,
    // while textEdited fires only for typing, and only typing counts as a choice.
    connect(output_folder_, &QLineEdit::textChanged, this, &ControlPanel::refresh_process_button);
    connect(output_folder_, &QLineEdit::textEdited, this, &ControlPanel::choice_changed);
    for (QCheckBox* box : {no_enlarge_, subfolders_})
        connect(box, &QCheckBox::clicked, this, &ControlPanel::choice_changed);
    connect(browse_button_, &QToolButton::clicked, this, &ControlPanel::browse_output_folder);
    // clear() emits no textEdited, so the change is reported here, just as browse_output_folder
    // does after setText.
    connect(beside_button_, &QToolButton::clicked, this, [this] {
        output_folder_->clear();
        emit choice_changed();
    });
    connect(custom_edit_, &QLineEdit::textChanged, this, &ControlPanel::refresh_process_button);
    connect(quality_edit_, &QLineEdit::textChanged, this, &ControlPanel::refresh_process_button);
    // Saved as the user changes them: only what the user did counts, not initialisation.
    for (QRadioButton* radio : {preset_radio_, custom_radio_, yuv_radio_, srgb_radio_})
        connect(radio, &QRadioButton::clicked, this, &ControlPanel::choice_changed);
    connect(preset_combo_, &QComboBox::activated, this, &ControlPanel::choice_changed);
    connect(raw_files_, &QComboBox::activated, this, &ControlPanel::choice_changed);
    connect(resize_by_, &QComboBox::activated, this, &ControlPanel::choice_changed);
    connect(custom_edit_, &QLineEdit::textEdited, this, &ControlPanel::choice_changed);
    connect(quality_edit_, &QLineEdit::textEdited, this, &ControlPanel::choice_changed);
    // A drag reports once, on release, instead of at every value it passes.
    connect(quality_slider_, &QSlider::sliderReleased, this, &ControlPanel::choice_changed);
    connect(quality_slider_, &QSlider::actionTriggered, this, [this] {
        // Keyboard and page steps; the value is set after this signal.
        QMetaObject::invokeMethod(this, &ControlPanel::choice_changed, Qt::QueuedConnection);
    });
    add_tooltips();
}

void ControlPanel::add_tooltips() {
    // The shortcut is shown in the platform's own notation for kStopKeys.
    stop_button_->setToolTip(
        QString("Stop the run once the files being converted are finished (%1)")
            .arg(QKeySequence(kStopKeys).toString(QKeySequence::NativeText)));
    goto_button_->setToolTip("Open the folder processed last in the tree");
    preset_combo_->setToolTip(
        "Width of the converted photos (their longer side with \"Resize by: Long edge\"); the "
        "other side follows the photo");
    preset_radio_->setToolTip("Use the width chosen in the list");
    custom_radio_->setToolTip("Use the width typed beside it");
    custom_edit_->setToolTip(QString("Output width in pixels, 1 to %1 (the largest width a JPEG "
                                     "can be written at)")
                                 .arg(kCustomWidthLimit));
    yuv_radio_->setToolTip(
        "YCbCr 4:2:2: smaller files; colour is stored at half the "
        "horizontal resolution");
    srgb_radio_->setToolTip("RGB-coded JPEG: larger files, no colour subsampling");
    quality_edit_->setToolTip("JPEG quality, 1 to 100 (higher: better pictures, larger files)");
    quality_slider_->setToolTip("JPEG quality, 1 to 100");
    result_list_->setToolTip("Every file of each run and what became of it, newest on top");
    no_enlarge_->setToolTip(
        "Photos narrower than the chosen width keep their size instead of being enlarged");
    subfolders_->setToolTip(
        "Also convert the photos in the folders inside the chosen folder (not for selected "
        "files)");
    output_folder_->setToolTip(kOutputFolderTip);
    browse_button_->setToolTip("Choose the folder the converted photos are written to");
    beside_button_->setToolTip("Write the converted photos beside the photos again");
    QStringList costs{"What a run does with camera raw files (NEF, CR2, DNG, ...):"};
    for (const RawChoice& choice : kRawChoices)
        costs << QString("%1: %2").arg(choice.text, choice.cost);
    raw_files_->setToolTip(costs.join('\n'));
    QStringList sizes{"What the chosen width sizes:"};
    for (const ResizeBy& choice : kResizeBy)
        sizes << QString("%1: %2").arg(choice.text, choice.what);
    resize_by_->setToolTip(sizes.join('\n'));
    progress_->setToolTip("Files finished in this run");
    progress_count_->setToolTip("Files finished in this run");
    elapsed_->setToolTip("Time since the run started");
}

bool ControlPanel::width_complete() const {
    // A chosen preset always counts as complete; a custom width needs the validator's Acceptable,
    // that is 1 to kCustomWidthLimit.
    return preset_radio_->isChecked() || custom_edit_->hasAcceptableInput();
}

bool ControlPanel::quality_complete() const { return quality_edit_->hasAcceptableInput(); }

bool ControlPanel::output_folder_complete() const {
    const QString folder = output_folder_->text();
    // An empty field means beside the photos. Otherwise the path must be an existing folder, so a
    // file of that name fails.
    return folder.isEmpty() || QFileInfo(folder).isDir();
}

// A missing "Save to:" folder does not block "Process": pressing it offers to create one.
bool ControlPanel::choice_complete() const { return width_complete() && quality_complete(); }

// Returns true when the folder can be used as it is or was just made, and false on Cancel, when
// the question is closed, or when creation fails. Both boxes run modally through exec.
bool ControlPanel::offer_output_folder() {
    // Refreshes first so that the field's look matches the disk before the user is asked.
    refresh_process_button();
    if (output_folder_complete()) return true;
    const QString folder = output_folder_->text();
    QMessageBox question(QMessageBox::Question, "Save to",
                         QString(kCreateFolderQuestion).arg(folder), QMessageBox::NoButton,
                         window());
    question.setObjectName("create_folder");
    QPushButton* create = question.addButton("Create", QMessageBox::AcceptRole);
    question.setDefaultButton(question.addButton(QMessageBox::Cancel));
    question.exec();
    if (question.clickedButton() != create) return false;
    // mkpath also makes missing parent folders. The folder is checked again afterwards, and the
    // refresh clears its refused look.
    const bool made = QDir().mkpath(folder);
    refresh_process_button();
    if (!made || !output_folder_complete()) {
        QMessageBox failed(QMessageBox::Warning, "Save to",
                           QString("The folder %1 cannot be created.").arg(folder), QMessageBox::Ok,
                           window());
        failed.setObjectName("create_folder_failed");
        failed.exec();
        return false;
    }
    return true;
}

// The window passes its activation on to every visible widget inside it.
bool ControlPanel::event(QEvent* event) {
    // Whether the folder exists is read from the disk, which can change while the window is
    // inactive, so it is checked again when the window becomes active.
    if (event->type() == QEvent::WindowActivate) refresh_process_button();
    return QWidget::event(event);
}

QString ControlPanel::refusal() const {
    // Width is checked before quality, so only the first problem is named, and an empty result
    // means Process may be pressed. For example, a custom width of 0 gives "The custom width 0 is
    // not between 1 and" kCustomWidthLimit "pixels".
    const QString width = custom_edit_->text(), quality = quality_edit_->text();
    if (!width_complete()) {
        if (width.isEmpty())
            return QString("Type a custom width (1 to %1) or choose a preset")
                .arg(kCustomWidthLimit);
        return QString("The custom width %1 is not between 1 and %2 pixels")
            .arg(width)
            .arg(kCustomWidthLimit);
    }
    if (!quality_complete()) {
        if (quality.isEmpty()) return "Type a quality from 1 to 100";
        return QString("The quality %1 is not between 1 and 100").arg(quality);
    }
    return {};
}

void ControlPanel::refresh_process_button() {
    // The custom width looks refused only while the custom radio is chosen; the quality field can
    // look refused at any time.
    show_refused(custom_edit_, custom_radio_->isChecked() && !custom_edit_->hasAcceptableInput());
    show_refused(quality_edit_, !quality_edit_->hasAcceptableInput());
    show_refused(output_folder_, !output_folder_complete());
    output_folder_->setToolTip(
        output_folder_complete()
            ? QString(kOutputFolderTip)
            : QString("The folder %1 does not exist: \"Process\" offers to create it")
                  .arg(output_folder_->text()));
    const QString why = refusal();
    // idle_ comes from set_process_enabled, so during a run Process stays disabled even when every
    // input is valid.
    process_button_->setEnabled(idle_ && why.isEmpty());
    // A disabled button shows its tooltip too, so it says why it cannot be pressed.
    process_button_->setToolTip(
        why.isEmpty() ? QString("Convert the chosen folder, or only the files selected in the list "
                                "(%1)")
                            .arg(QKeySequence(kProcessKeys).toString(QKeySequence::NativeText))
                      : why);
}

// Any colour space other than "yuv", the empty default included, selects sRGB. setChecked and
// setText emit toggled and textChanged but not clicked or textEdited, so filling the widgets here
// reports no choice change.
void ControlPanel::initialise(const AppSettings& settings) {
    (settings.output_jpeg_color_space == "yuv" ? yuv_radio_ : srgb_radio_)->setChecked(true);
    select_saved_width(settings.output_resolution_x);
    // A damaged saved quality shows as the nearest one the edit accepts.
    const int quality = std::clamp(settings.default_quality, 1, 100);
    quality_slider_->setValue(quality);
    quality_edit_->setText(QString::number(quality));
    no_enlarge_->setChecked(settings.dont_enlarge);
    subfolders_->setChecked(settings.include_subfolders);
    output_folder_->setText(settings.output_folder);
    const int raw = raw_files_->findData(settings.camera_raw_files);
    raw_files_->setCurrentIndex(raw >= 0 ? raw : 0);
    // The saved flag always matches one of the two items, so findData finds it.
    resize_by_->setCurrentIndex(resize_by_->findData(settings.resize_long_edge));
    refresh_process_button();
}

void ControlPanel::browse_output_folder() {
    // An empty field starts the chooser at the home folder.
    const QString start =
        output_folder_->text().isEmpty() ? QDir::homePath() : output_folder_->text();
    const QString chosen = choose_folder_(start);
    if (chosen.isEmpty()) return;  // cancelled: the field stays as it was
    // cleanPath removes redundant separators and "." or ".." parts.
    output_folder_->setText(QDir::cleanPath(chosen));
    emit choice_changed();
}

void ControlPanel::select_saved_width(int width) {
    // Setting the preset index checks the preset radio through currentIndexChanged, so a custom
    // width must check its own radio after this step. A width that matches a shown preset selects
    // that preset. One in 1..kCustomWidthLimit that matches no preset goes into the custom field.
    // Anything else keeps the default preset.
    preset_combo_->setCurrentIndex(kDefaultPreset);
    for (int i = 0; i < kShownPresets; ++i) {
        if (kWidthPresets[i].width == width) {
            preset_combo_->setCurrentIndex(i);
            preset_radio_->setChecked(true);
            return;
        }
    }
    if (width >= 1 && width <= kCustomWidthLimit) {
        custom_edit_->setText(QString::number(width));
        custom_radio_->setChecked(true);
        return;
    }
    preset_radio_->setChecked(true);
}

PanelChoice ControlPanel::read_choice() const {
    PanelChoice choice;
    // There is no range check here. A custom width the validator refused, such as 0, comes through
    // as 0, and an empty custom or quality field leaves PanelChoice's default; choice_complete
    // tells whether the values are usable.
    if (preset_radio_->isChecked()) {
        const int index = preset_combo_->currentIndex();
        // The combo index is checked against the whole preset table, so -1 (nothing selected)
        // leaves the default width.
        if (index >= 0 && index < static_cast<int>(std::size(kWidthPresets))) {
            choice.width = kWidthPresets[index].width;
        }
    } else if (!custom_edit_->text().isEmpty()) {
        choice.width = leading_integer(custom_edit_->text());
    }
    choice.colour = yuv_radio_->isChecked() ? "yuv" : "rgb";
    if (!quality_edit_->text().isEmpty()) choice.quality = leading_integer(quality_edit_->text());
    choice.no_enlarge = no_enlarge_->isChecked();
    choice.output_folder = output_folder_->text();
    choice.include_subfolders = subfolders_->isChecked();
    choice.raw_files = raw_files_->currentData().toString();
    choice.long_edge = resize_by_->currentData().toBool();
    return choice;
}

void ControlPanel::show_slider_value(int value) {
    // Skipping equal text avoids a needless setText, which would move the edit's cursor to the
    // end.
    const QString text = QString::number(std::clamp(value, 1, 100));
    if (quality_edit_->text() != text) quality_edit_->setText(text);
}

void ControlPanel::follow_quality_edit(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    // Empty, zero or out-of-range text leaves the slider at its last valid value.
    if (!ok || value < 1 || value > 100) return;
    QSignalBlocker block(quality_slider_);  // keep what the user typed ("07" stays "07")
    quality_slider_->setValue(value);
}

void ControlPanel::set_status(const QString& text) {
    status_->setText(text);
    emit status_changed(text);
}

QString ControlPanel::status() const { return status_->text(); }

void ControlPanel::begin_results(const QString& heading) {
    // Each run's heading goes on top, so the newest run comes first; current_run_ then takes the
    // rows that follow.
    auto* run = new QTreeWidgetItem({heading});
    QFont bold = result_list_->font();
    bold.setBold(true);
    run->setFont(0, bold);
    result_list_->insertTopLevelItem(0, run);
    run->setFirstColumnSpanned(true);  // only once in the list
    run->setExpanded(true);
    current_run_ = run;
}

void ControlPanel::add_row(const QStringList& cells) {
    auto* row = new QTreeWidgetItem(cells);
    // Every cell's tooltip is its full text, so a cell the column cuts short can still be read.
    for (int column = 0; column < cells.size(); ++column) row->setToolTip(column, cells[column]);
    // Rows go first under the current heading, newest on top; before any heading exists, they go
    // at the top of the list.
    if (current_run_)
        current_run_->insertChild(0, row);
    else
        result_list_->insertTopLevelItem(0, row);
}

void ControlPanel::add_result(const QString& source, const QSize& size, const QString& output,
                              const QString& remark) {
    // An invalid size leaves the resolution blank, while 6000 by 4000 reads "6000 x 4000".
    const QString resolution =
        size.isValid() ? QString("%1 x %2").arg(size.width()).arg(size.height()) : QString();
    // An empty remark gives a plain "written"; otherwise the remark follows "written: ".
    add_row({source, resolution, remark.isEmpty() ? "written" : "written: " + remark, output});
}

void ControlPanel::set_process_caption(const QString& caption) {
    process_button_->setText(caption);
}

void ControlPanel::add_outcome(const QString& source, const QString& result,
                               const QString& output) {
    add_row({source, QString(), result, output});
}

void ControlPanel::set_process_enabled(bool enabled) {
    // idle_ is stored before the refresh, which reads it to decide whether Process is enabled.
    idle_ = enabled;
    refresh_process_button();
}

void ControlPanel::set_running(bool running) {
    stop_button_->setEnabled(running);
    if (running) {
        // A new run starts the count at "0 of 1" and the time at 0:00; only a start resets them.
        progress_->setRange(0, 1);
        progress_->setValue(0);
        progress_count_->setText(progress_->text());
        elapsed_->setText(elapsed_text(0));
    }
    // The bar and count are shown in both cases, so after a run the bar keeps its last count.
    progress_->setVisible(true);
    progress_count_->setVisible(true);
}

void ControlPanel::set_progress(int done, int total) {
    // A total of 0 becomes 1, because a 0-to-0 range makes QProgressBar show a busy indicator. A
    // done count above the total raises the total, so 5 done of 3 shows "5 of 5".
    total = std::max({total, done, 1});
    progress_->setRange(0, total);
    progress_->setValue(done);
    progress_count_->setText(progress_->text());
}

void ControlPanel::set_elapsed(qint64 milliseconds) {
    elapsed_->setText(elapsed_text(milliseconds));
}

}  // namespace pelmora
