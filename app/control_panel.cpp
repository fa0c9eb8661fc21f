#include "app/control_panel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/app_settings.h"

namespace pelmora {

namespace {

constexpr int kResultColumnWidth = 300;
constexpr int kControlsWidth = 300;  // the result list gets the rest of the panel width

int leading_integer(const QString& text) {
    // Like the C library's atoi: optional sign and leading digits, 0 when there are none.
    const QString trimmed = text.trimmed();
    int end = 0;
    if (end < trimmed.size() && (trimmed[end] == '-' || trimmed[end] == '+')) ++end;
    while (end < trimmed.size() && trimmed[end].isDigit() && end < 10) ++end;
    return trimmed.left(end).toInt();
}

}  // namespace

ControlPanel::ControlPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    create_widgets();
    lay_out_widgets();
    connect_widgets();
}

void ControlPanel::create_widgets() {
    process_button_ = new QPushButton(kCaptionSingle, this);
    preset_combo_ = new QComboBox(this);
    for (int i = 0; i < kShownPresets; ++i) preset_combo_->addItem(kWidthPresets[i].text);
    preset_radio_ = new QRadioButton(this);
    custom_radio_ = new QRadioButton("Custom width:", this);
    custom_edit_ = new QLineEdit(this);
    custom_edit_->setMaxLength(127);
    auto* width_group = new QButtonGroup(this);
    width_group->addButton(preset_radio_);
    width_group->addButton(custom_radio_);

    result_list_ = new QTreeWidget(this);
    result_list_->setHeaderLabels({"Filename", "Original Resolution"});
    result_list_->setRootIsDecorated(false);
    result_list_->setColumnWidth(0, kResultColumnWidth);
    result_list_->setColumnWidth(1, kResultColumnWidth);

    goto_button_ = new QPushButton("Goto ImgFolder", this);
    quality_edit_ = new QLineEdit(this);
    quality_edit_->setMaxLength(3);
    quality_slider_ = new QSlider(Qt::Horizontal, this);
    quality_slider_->setRange(1, 100);
    status_ = new QLabel(this);
    status_->setObjectName("status");

    yuv_radio_ = new QRadioButton("YUV", this);
    srgb_radio_ = new QRadioButton("sRGB", this);
    auto* colour_group = new QButtonGroup(this);
    colour_group->addButton(yuv_radio_);
    colour_group->addButton(srgb_radio_);
}

void ControlPanel::lay_out_widgets() {
    auto* controls = new QGridLayout;
    int row = 0;
    controls->addWidget(new QLabel("Output Resolution:", this), row++, 0, 1, 3);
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
    controls->addWidget(process_button_, row, 0, 1, 2);
    controls->addWidget(goto_button_, row++, 2);
    controls->setRowStretch(row, 1);

    auto* controls_box = new QWidget(this);
    controls_box->setLayout(controls);
    controls_box->setFixedWidth(kControlsWidth);

    auto* results = new QVBoxLayout;
    results->addWidget(result_list_, 1);
    results->addWidget(status_);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(results, 1);
    layout->addWidget(controls_box);
}

void ControlPanel::connect_widgets() {
    connect(preset_combo_, &QComboBox::currentIndexChanged, this,
            [this] { preset_radio_->setChecked(true); });
    connect(custom_edit_, &QLineEdit::textChanged, this,
            [this] { custom_radio_->setChecked(true); });
    connect(quality_slider_, &QSlider::valueChanged, this, &ControlPanel::show_slider_value);
    connect(quality_edit_, &QLineEdit::textEdited, this, &ControlPanel::follow_quality_edit);
    connect(process_button_, &QPushButton::clicked, this, &ControlPanel::process_requested);
    connect(goto_button_, &QPushButton::clicked, this, &ControlPanel::goto_folder_requested);
}

void ControlPanel::initialise(const AppSettings& settings) {
    (settings.output_jpeg_color_space == "yuv" ? yuv_radio_ : srgb_radio_)->setChecked(true);
    select_saved_width(settings.output_resolution_x);
    quality_slider_->setValue(std::clamp(settings.default_quality, 1, 100));
    quality_edit_->setText(QString::number(settings.default_quality).left(3));
}

void ControlPanel::select_saved_width(int width) {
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
    if (preset_radio_->isChecked()) {
        const int index = preset_combo_->currentIndex();
        if (index >= 0 && index < static_cast<int>(std::size(kWidthPresets))) {
            choice.width = kWidthPresets[index].width;
        }
    } else if (!custom_edit_->text().isEmpty()) {
        choice.width = leading_integer(custom_edit_->text());
    }
    choice.colour = yuv_radio_->isChecked() ? "yuv" : "rgb";
    if (!quality_edit_->text().isEmpty()) choice.quality = leading_integer(quality_edit_->text());
    return choice;
}

void ControlPanel::show_slider_value(int value) {
    const QString text = QString::number(std::clamp(value, 1, 100));
    if (quality_edit_->text() != text) quality_edit_->setText(text);
}

void ControlPanel::follow_quality_edit(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 100) return;
    QSignalBlocker block(quality_slider_);  // keep what the user typed ("07" stays "07")
    quality_slider_->setValue(value);
}

void ControlPanel::set_status(const QString& text) {
    status_->setText(text);
    emit status_changed(text);
}

QString ControlPanel::status() const { return status_->text(); }

void ControlPanel::add_result(const QString& file_name, int width, int height) {
    auto* row = new QTreeWidgetItem({file_name, QString("%1 x %2").arg(width).arg(height)});
    result_list_->insertTopLevelItem(0, row);
    result_list_->setAllColumnsShowFocus(true);
    result_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void ControlPanel::set_process_caption(const QString& caption) {
    process_button_->setText(caption);
}

void ControlPanel::set_process_enabled(bool enabled) { process_button_->setEnabled(enabled); }

}  // namespace pelmora
