// The control panel across the bottom of the main window: output width, colour coding,
// quality, the "Process" button, the status line and the result list.
#pragma once

#include <QString>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeWidget;

namespace pelmora {

struct AppSettings;

struct WidthPreset {
    const char* text;
    int width;
};
// The drop-down shows the first kShownPresets rows; the last one is only known to the table.
constexpr WidthPreset kWidthPresets[] = {
    {"2000x1500", 2000}, {"1200x800", 1200}, {"900x600", 900}, {"640x480", 640}};
constexpr int kShownPresets = 3;
constexpr int kDefaultPreset = 1;  // "1200x800"
// The widest output the JPEG coder can make; larger saved widths fall back to the preset.
constexpr int kCustomWidthLimit = 65500;
constexpr int kRunQualityDefault = 95;  // quality of a run whose edit is empty

constexpr const char* kCaptionDirectory = "Process Directory";
constexpr const char* kCaptionSelected = "Process Selected Files";
constexpr const char* kCaptionSingle = "Process";

// What the panel's fields say when "Process" is pressed.
struct PanelChoice {
    int width = 0;   // 0: none (custom radio with an empty edit)
    QString colour;  // "yuv" or "rgb"
    int quality = kRunQualityDefault;
};

class ControlPanel : public QWidget {
    Q_OBJECT
public:
    explicit ControlPanel(QWidget* parent = nullptr);

    void initialise(const AppSettings& settings);
    PanelChoice read_choice() const;
    // False when the custom width is chosen but holds no usable width.
    bool choice_complete() const;

    void set_status(const QString& text);
    QString status() const;
    // Newest row on top; rows of every run are kept.
    void add_result(const QString& file_name, int width, int height);
    // A row for an input that was kept, skipped or damaged: its name and what became of it.
    void add_outcome(const QString& file_name, const QString& result);
    void set_process_caption(const QString& caption);
    // Off while a run is in progress; a complete choice is also needed to enable it.
    void set_process_enabled(bool enabled);
    // Run display: the Stop button, the progress bar ("7 of 120") and the elapsed time.
    void set_running(bool running);
    void set_progress(int done, int total);
    void set_elapsed(qint64 milliseconds);

    // Widgets, for the main window's layout and for tests.
    QPushButton* process_button() const { return process_button_; }
    QPushButton* goto_button() const { return goto_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QProgressBar* progress_bar() const { return progress_; }
    QLabel* elapsed_label() const { return elapsed_; }
    QComboBox* preset_combo() const { return preset_combo_; }
    QRadioButton* preset_radio() const { return preset_radio_; }
    QRadioButton* custom_radio() const { return custom_radio_; }
    QLineEdit* custom_edit() const { return custom_edit_; }
    QRadioButton* yuv_radio() const { return yuv_radio_; }
    QRadioButton* srgb_radio() const { return srgb_radio_; }
    QLineEdit* quality_edit() const { return quality_edit_; }
    QSlider* quality_slider() const { return quality_slider_; }
    QTreeWidget* result_list() const { return result_list_; }
    QLabel* status_line() const { return status_; }

signals:
    void process_requested();
    void goto_folder_requested();
    void status_changed(const QString& text);
    void stop_requested();
    // Any change of width, colour coding or quality by the user.
    void choice_changed();

private:
    void create_widgets();
    void lay_out_widgets();
    void connect_widgets();
    void select_saved_width(int width);
    void show_slider_value(int value);
    void follow_quality_edit(const QString& text);
    void refresh_process_button();
    void add_tooltips();

    QPushButton* process_button_;
    QComboBox* preset_combo_;
    QRadioButton* preset_radio_;
    QRadioButton* custom_radio_;
    QLineEdit* custom_edit_;
    QTreeWidget* result_list_;
    QPushButton* goto_button_;
    QLineEdit* quality_edit_;
    QSlider* quality_slider_;
    QLabel* status_;
    QRadioButton* yuv_radio_;
    QRadioButton* srgb_radio_;
    QPushButton* stop_button_;
    QProgressBar* progress_;
    QLabel* elapsed_;
    bool idle_ = true;
};

}  // namespace pelmora
