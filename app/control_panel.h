// The control panel across the bottom of the main window: output width, colour coding,
// quality, the "Process" button, the status line and the result list.
#pragma once

#include <QColor>
#include <functional>
#include <QString>
#include <QWidget>

#include "app/app_settings.h"

class QButtonGroup;
class QCheckBox;
class QToolButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

namespace pelmora {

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
// Colours of a field whose text is refused.
inline const QColor kRefusedBase{255, 221, 221};
inline const QColor kRefusedText{176, 0, 0};

// Keys of the Run menu's entries, named in the buttons' tooltips too.
constexpr const char* kProcessKeys = "Ctrl+Return";
constexpr const char* kStopKeys = "Ctrl+.";

constexpr const char* kCaptionDirectory = "Process Directory";
constexpr const char* kCaptionSelected = "Process Selected Files";
constexpr const char* kCaptionSingle = "Process";
// Asked when "Process" is pressed while the "Save to:" folder does not exist (%1: the folder).
constexpr const char* kCreateFolderQuestion = "The folder %1 does not exist. Create it?";

// What the panel's fields say when "Process" is pressed.
struct PanelChoice {
    int width = 0;   // 0: none (custom radio with an empty edit)
    QString colour;  // "yuv" or "rgb"
    int quality = kRunQualityDefault;
    bool no_enlarge = false;
    bool long_edge = false;  // the width sizes the longer side as shown, not the width
    QString output_folder;   // empty: beside the photos
    bool include_subfolders = false;
    QString raw_files = kRawDecode;  // kRawDecode, kRawPreview or kRawSkip
};

// What decides a run's outputs, as one line: "width 1600, quality 90, YUV, raw files: Decode,
// don't enlarge, subfolders included, saved to /photos/small" (options left off are not named;
// "long edge 1600" instead of "width 1600" when the width sizes the longer side).
QString describe_choice(const PanelChoice& choice);

class ControlPanel : public QWidget {
    Q_OBJECT
public:
    explicit ControlPanel(QWidget* parent = nullptr);

    void initialise(const AppSettings& settings);
    PanelChoice read_choice() const;
    // False when the custom width is chosen but holds no usable width, or the quality is
    // empty or out of range; refusal() then says why.
    bool choice_complete() const;
    bool width_complete() const;
    bool quality_complete() const;
    bool output_folder_complete() const;  // empty, or a folder that exists
    QString refusal() const;
    // True when outputs can go where "Save to:" says: beside the photos, a folder that exists,
    // or one the user lets it create (with its parents) when asked now.
    bool offer_output_folder();

    void set_status(const QString& text);
    QString status() const;
    // A heading row for a run; the run's rows go under it, newest on top. Rows of every run
    // are kept, the newest run on top.
    void begin_results(const QString& heading);
    // A written input: its name, its size (invalid: unknown) and the output's name.
    // A written input; `remark` says how it was made when that is worth saying.
    void add_result(const QString& source, const QSize& size, const QString& output,
                    const QString& remark = {});
    // An input that was kept or skipped: its name, what became of it, the output kept.
    void add_outcome(const QString& source, const QString& result, const QString& output = {});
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
    QLabel* progress_count_label() const { return progress_count_; }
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
    QCheckBox* no_enlarge_box() const { return no_enlarge_; }
    QCheckBox* subfolders_box() const { return subfolders_; }
    QLineEdit* output_folder_edit() const { return output_folder_; }
    QToolButton* browse_button() const { return browse_button_; }
    QToolButton* beside_photos_button() const { return beside_button_; }
    QComboBox* raw_files_combo() const { return raw_files_; }
    QComboBox* resize_by_combo() const { return resize_by_; }
    // Asks for a folder, starting at the given one; empty when none was chosen. Tests put a
    // stand-in here.
    void set_folder_chooser(std::function<QString(const QString&)> chooser) {
        choose_folder_ = std::move(chooser);
    }

protected:
    // A folder made or removed elsewhere shows when the window is active again.
    bool event(QEvent* event) override;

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
    void browse_output_folder();
    void follow_quality_edit(const QString& text);
    void refresh_process_button();
    void add_tooltips();
    void add_row(const QStringList& cells);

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
    QLabel* progress_count_;  // the bar's "7 of 120", beside it
    QLabel* elapsed_;
    QCheckBox* no_enlarge_;
    QCheckBox* subfolders_;
    QLineEdit* output_folder_;
    QToolButton* browse_button_;
    QToolButton* beside_button_;
    QComboBox* raw_files_;  // item data: the PanelChoice::raw_files text
    QComboBox* resize_by_;  // item data: PanelChoice::long_edge
    std::function<QString(const QString&)> choose_folder_;
    bool idle_ = true;
    QTreeWidgetItem* current_run_ = nullptr;  // heading of the newest run
};

}  // namespace pelmora
