#pragma once
// The editor's view of the frame: the linear frame before or after the queue, shown through the
// display encoding (or a colour config's view) at an exposure in f-stops, or one of its other
// channels, fitted to the room.
// Exposure and channel are the view's alone: changing them converts again, never renders.
#include <QImage>
#include <QWidget>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_display.h"
#include "frame_renderer.h"

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace edit {

class ViewWorker;

class FrameView : public QWidget {
  Q_OBJECT
 public:
  explicit FrameView(QWidget* parent = nullptr);
  ~FrameView() override;

  // Shown until the first frame comes.
  void SetMessage(const QString& text);
  // Colour through the config's view (display and view named by the caption) instead of the sRGB
  // encoding, when the colour spaces have one; without, the sRGB tables as before.
  void SetColour(std::shared_ptr<const cli::ColourSpaces> colour, const QString& caption);
  bool HasFrame() const { return !before_.Empty(); }
  // The bitmap's colour as the view shows colour at no exposure: how the host displays a
  // preview (its values stored as the frames shown are).
  QImage DisplayBitmap(Bitmap& bm) const;
  void SetFrames(ViewFrame before, ViewFrame after);
  // The frame before or after the queue as it came from the render (16-bit colour and planes).
  const ViewFrame& Frame(bool after) const { return after ? after_ : before_; }
  void ShowAfter(bool after);
  // The frame before or after the queue as the current exposure and channel show it, unscaled;
  // null when there is none.
  QImage Displayed(bool after) const;
  double Exposure() const;
  void SetExposure(double stops);
  ViewChannel Channel() const { return channel_; }
  // Ignored for a channel the frame shown lacks.
  void SetChannel(ViewChannel c);
  // The channel and exposure commands with their shortcuts, for a menu.
  void AddToMenu(QMenu* menu);

 signals:
  // A new picture is on show (through a view it comes from a thread of its own, a moment later).
  void pictureShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  const ViewFrame& ShownFrame() const { return showAfter_ ? after_ : before_; }
  void ExposureChanged(double stops);
  void RefreshChannels();
  // Converts the frame shown again, then fits it; through a view on the worker, which shows
  // the picture when it is made.
  void Convert();
  // Scales what is converted to the room, in device pixels so it stays sharp at any scale.
  void Fit();

  ViewFrame before_, after_;
  bool showAfter_ = true;
  ViewChannel channel_ = ViewChannel::Colour;
  DisplayTable table_;
  std::shared_ptr<const cli::ColourSpaces> viewColour_;  // null: no view, the tables
  QImage converted_;
  std::unique_ptr<ViewWorker> worker_;
  int generation_ = 0;  // of the picture asked for last; the worker's older ones are dropped
  // The worker's pictures, taken on the user-interface thread; called by name, so what they hold
  // is handed over under this lock, which the race detector sees, not inside Qt's event queue.
  Q_INVOKABLE void TakeConverted();
  struct Converted {
    int generation;
    QImage image;
    std::string why;
  };
  std::mutex convertedLock_;
  std::vector<Converted> convertedQueue_;
  QLabel* viewName_ = nullptr;
  QScrollArea* area_ = nullptr;
  QLabel* image_ = nullptr;
  QComboBox* channelBox_ = nullptr;
  QDoubleSpinBox* exposure_ = nullptr;
  QToolButton* reset_ = nullptr;
  std::array<QAction*, kViewChannels> channelActions_{};
  QAction *brighter_ = nullptr, *darker_ = nullptr, *resetAction_ = nullptr;
};

}  // namespace edit
