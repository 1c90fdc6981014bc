/*
 * Shows the frame before or after the queue, in one of five channels, scaled to the room the
 * widget has. The setters change the state and call Convert where the picture depends on it.
 * Without a display view, Convert makes the picture at once from table_; colour through a view
 * goes to the worker thread and comes back by way of convertedQueue_ and TakeConverted.
 * generation_ ties the two ends together, so that a picture overtaken by a newer request is
 * dropped. converted_ holds the picture unscaled, and Fit scales it anew whenever the viewport is
 * resized.
 */
#include "frame_view.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "colour_encoding.h"

namespace edit {

// Colour through a view is made on a thread of its own, as a view may cost tens of milliseconds
// a frame on few cores: the latest picture asked for replaces any that waits, and the
// user-interface thread never waits for one.
class ViewWorker {
 public:
  using Done = std::function<void(int generation, QImage image, std::string why)>;
  explicit ViewWorker(Done done) : done_(std::move(done)), thread_([this] { Loop(); }) {}
  // A conversion that is running is not cut short: join waits for it, and it still calls done_.
  // Whatever done_ uses must therefore outlive this object.
  ~ViewWorker() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      pending_.reset();
    }
    wake_.notify_all();
    thread_.join();
  }
  // There is one waiting place, not a queue. If 5, 6 and 7 are asked for while 4 is being made, 4
  // is finished and delivered, 7 follows, and 5 and 6 are never made. The frame's parts are shared
  // pointers, so the job keeps its pixels alive when the view moves on to other frames.
  void Ask(int generation, ViewFrame frame, std::shared_ptr<const cli::ColourSpaces> colour, double stops) {
    {
      std::lock_guard lock(mutex_);
      pending_ = Job{generation, std::move(frame), std::move(colour), stops};
    }
    wake_.notify_all();
  }

 private:
  struct Job {
    int generation = 0;
    ViewFrame frame;
    std::shared_ptr<const cli::ColourSpaces> colour;
    double stops = 0;
  };
  void Loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so a job left while the last one was being
        // converted is found although its wake-up came when nobody waited.
        wake_.wait(lock, [this] { return quit_ || pending_; });
        if (quit_) return;
        job = std::move(*pending_);
        // Moving out of the optional leaves it engaged; without the reset the loop would go round
        // again with an emptied job.
        pending_.reset();
      }
      std::string why;
      // Converted without the lock, so Ask never waits for a picture. The colour spaces are
      // dereferenced unchecked: Ask must be given non-null ones, as Convert does.
      QImage image = ViewThrough(job.frame, *job.colour, job.stops, why);
      done_(job.generation, std::move(image), std::move(why));
    }
  }

  Done done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> pending_;
  bool quit_ = false;
  // Declared last, so the thread starts only when the lock, the condition and the flags that Loop
  // uses have been constructed.
  std::thread thread_;
};

namespace {

// The place in the table is the channel's ViewChannel value, its index in the combo box and its
// index in channelActions_, so all of them must keep one order. The name becomes part of the
// action's object name, as in show_depth.
struct ChannelName {
  const char* text;
  const char* name;
  Qt::Key key;
};
// The digit keys, as the letters of the usual channel keys are taken by Before, After and Animate.
constexpr ChannelName kChannelNames[kViewChannels] = {{"Colour (RGB)", "colour", Qt::Key_1},
                                                      {"Alpha", "alpha", Qt::Key_2},
                                                      {"Depth", "depth", Qt::Key_3},
                                                      {"Object ID", "objectId", Qt::Key_4},
                                                      {"Material ID", "materialId", Qt::Key_5}};

// The limit either way: at 16 stops the colour is multiplied by 65536, at -16 divided by it.
constexpr double kMaxStops = 16;

}  // namespace

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frameView"));
  area_ = new QScrollArea(this);
  area_->setAlignment(Qt::AlignCenter);
  area_->setBackgroundRole(QPalette::Dark);
  image_ = new QLabel(area_);
  image_->setObjectName(QStringLiteral("frameImage"));
  image_->setAlignment(Qt::AlignCenter);
  area_->setWidget(image_);
  area_->setWidgetResizable(true);
  // The frame is fitted again when the room changes: the viewport is laid out after this
  // widget's own resize, so this widget's size alone would fit it to the old room.
  area_->viewport()->installEventFilter(this);

  channelBox_ = new QComboBox(this);
  channelBox_->setObjectName(QStringLiteral("viewChannel"));
  channelBox_->setToolTip(QStringLiteral("The channel shown (1 to 5); channels the frame lacks are greyed out"));
  exposure_ = new QDoubleSpinBox(this);
  exposure_->setObjectName(QStringLiteral("exposure"));
  exposure_->setRange(-kMaxStops, kMaxStops);
  exposure_->setDecimals(2);
  exposure_->setSingleStep(0.5);
  exposure_->setSuffix(QStringLiteral(" stops"));
  exposure_->setAccelerated(true);
  exposure_->setToolTip(
      QStringLiteral("Exposure of the view in f-stops ([ and ]): the linear colour times 2 to this power before "
                     "the sRGB encoding; the files are not changed"));
  reset_ = new QToolButton(this);
  reset_->setObjectName(QStringLiteral("resetExposure"));
  reset_->setText(QStringLiteral("Reset"));
  reset_->setToolTip(QStringLiteral("Exposure back to 0 (\\)"));
  reset_->setEnabled(false);
  // Which display's view the colour goes through; shown only when one is chosen.
  viewName_ = new QLabel(this);
  viewName_->setObjectName(QStringLiteral("viewTransform"));
  viewName_->hide();

  auto* row = new QHBoxLayout;
  auto* channelLabel = new QLabel(QStringLiteral("&Channel"), this);
  channelLabel->setBuddy(channelBox_);
  auto* exposureLabel = new QLabel(QStringLiteral("E&xposure"), this);
  exposureLabel->setBuddy(exposure_);
  row->addWidget(channelLabel);
  row->addWidget(channelBox_);
  row->addSpacing(12);
  row->addWidget(exposureLabel);
  row->addWidget(exposure_);
  row->addWidget(reset_);
  row->addStretch(1);
  row->addWidget(viewName_);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(area_, 1);
  col->addLayout(row);

  auto* group = new QActionGroup(this);
  for (int i = 0; i < kViewChannels; ++i) {
    const ChannelName& c = kChannelNames[i];
    channelBox_->addItem(QString::fromUtf8(c.text));
    QAction* a = group->addAction(QStringLiteral("Show %1").arg(QString::fromUtf8(c.text)));
    a->setObjectName(QStringLiteral("show_%1").arg(QString::fromUtf8(c.name)));
    a->setCheckable(true);
    a->setShortcut(QKeySequence(c.key));
    connect(a, &QAction::triggered, this, [this, i] { SetChannel(static_cast<ViewChannel>(i)); });
    channelActions_[i] = a;
  }
  channelActions_[0]->setChecked(true);
  addActions(group->actions());
  // activated is emitted for the user's choice only, so the setCurrentIndex calls in SetChannel
  // and RefreshChannels do not lead back here.
  connect(channelBox_, &QComboBox::activated, this, [this](int i) { SetChannel(static_cast<ViewChannel>(i)); });

  brighter_ = new QAction(QStringLiteral("Exposure Up"), this);
  brighter_->setShortcut(QKeySequence(Qt::Key_BracketRight));
  darker_ = new QAction(QStringLiteral("Exposure Down"), this);
  darker_->setShortcut(QKeySequence(Qt::Key_BracketLeft));
  resetAction_ = new QAction(QStringLiteral("Reset Exposure"), this);
  resetAction_->setShortcut(QKeySequence(Qt::Key_Backslash));
  addActions({brighter_, darker_, resetAction_});
  connect(brighter_, &QAction::triggered, exposure_, &QDoubleSpinBox::stepUp);
  connect(darker_, &QAction::triggered, exposure_, &QDoubleSpinBox::stepDown);
  connect(resetAction_, &QAction::triggered, this, [this] { SetExposure(0); });
  connect(reset_, &QToolButton::clicked, this, [this] { SetExposure(0); });
  connect(exposure_, &QDoubleSpinBox::valueChanged, this, &FrameView::ExposureChanged);

  std::string why;
  // The spin box already stands at 0 and sends no valueChanged for it, so the first table has to
  // be built here.
  if (!table_.Build(0, false, why)) image_->setText(QString::fromStdString(why));
  RefreshChannels();
}

FrameView::~FrameView() {
  worker_.reset();  // joined while the view it reports to is whole
}

// The label holds either a text or a pixmap, so the message takes the picture's place; converted_
// is left as it is, and the next Fit shows it again.
void FrameView::SetMessage(const QString& text) { image_->setText(text); }

void FrameView::SetColour(std::shared_ptr<const cli::ColourSpaces> colour, const QString& caption) {
  // Colour spaces without a view count as none here, so the other methods need only test
  // viewColour_ for null.
  viewColour_ = colour && colour->HasView() ? std::move(colour) : nullptr;
  viewName_->setVisible(viewColour_ != nullptr);
  std::string why;
  // The tables are kept at the exposure only while they are what shows the colour.
  if (!viewColour_ && !table_.Build(Exposure(), table_.Encoded(), why)) image_->setText(QString::fromStdString(why));
  // The thread is started when a view is first chosen and then kept, also when the view is given
  // up later.
  if (viewColour_ && !worker_)
    worker_ = std::make_unique<ViewWorker>([this](int generation, QImage image, std::string why) {
      {
        std::lock_guard lock(convertedLock_);
        convertedQueue_.push_back({generation, std::move(image), std::move(why)});
      }
      // The callback runs on the worker's thread, where widgets must not be touched; the queued
      // call moves the rest to this object's thread. The method is looked up by its name at run
      // time, so renaming it means changing this string too.
      QMetaObject::invokeMethod(this, "TakeConverted", Qt::QueuedConnection);
    });
  if (viewColour_) {
    viewName_->setText(QStringLiteral("View: %1").arg(caption));
    viewName_->setToolTip(
        QStringLiteral("The colour goes through the view %1 of %2, as PNG and TIFF output of kelvo render with the "
                       "same --display and --view")
            .arg(caption, QString::fromStdString(viewColour_->ConfigName())));
    exposure_->setToolTip(
        QStringLiteral("Exposure of the view in f-stops ([ and ]): the linear colour times 2 to this power before "
                       "the view %1; the files are not changed")
            .arg(caption));
  }
  Convert();
}

void FrameView::SetFrames(ViewFrame before, ViewFrame after) {
  before_ = std::move(before);
  after_ = std::move(after);
  // Both come from one file, stored the same way.
  std::string why;
  // The table depends on both exposure and encoding, so a change from, say, a linear file to an
  // sRGB-encoded one needs a new table even at the same exposure.
  if (before_.encoded != table_.Encoded() && !table_.Build(Exposure(), before_.encoded, why))
    image_->setText(QString::fromStdString(why));
  // Before Convert, as this may put channel_ back to the colour, and Convert chooses between table
  // and worker by it.
  RefreshChannels();
  Convert();
}

void FrameView::ShowAfter(bool after) {
  showAfter_ = after;
  RefreshChannels();
  Convert();
}

// Works on the calling thread, even through a view. RefreshChannels checks only the frame on show,
// so the other one may lack the chosen channel; it is then given as colour, without changing
// channel_.
QImage FrameView::Displayed(bool after) const {
  const ViewFrame& f = after ? after_ : before_;
  const ViewChannel c = HasChannel(f, channel_) ? channel_ : ViewChannel::Colour;
  if (viewColour_ && c == ViewChannel::Colour) {
    std::string why;
    QImage img = ViewThrough(f, *viewColour_, Exposure(), why);
    if (!why.empty()) image_->setText(QString::fromStdString(why));
    return img;
  }
  return ViewImage(f, c, table_);
}

double FrameView::Exposure() const { return exposure_->value(); }

// The spin box clamps and rounds the value, so 20 becomes 16, and it reports only a real change:
// setting the value it already has converts nothing.
void FrameView::SetExposure(double stops) { exposure_->setValue(stops); }

void FrameView::ExposureChanged(double stops) {
  reset_->setEnabled(stops != 0);
  std::string why;
  // Built whatever channel is shown, so that going from depth back to colour finds the table at
  // the present exposure.
  if (!viewColour_ && !table_.Build(stops, table_.Encoded(), why)) {
    image_->setText(QString::fromStdString(why));
    return;
  }
  if (channel_ == ViewChannel::Colour) Convert();
}

void FrameView::SetChannel(ViewChannel c) {
  // A channel the frame lacks leaves the present one in place, but the rest still runs, which
  // brings the combo box and the actions back in line with channel_.
  if (c != ViewChannel::Colour && !HasChannel(ShownFrame(), c)) c = channel_;
  channel_ = c;
  const int i = static_cast<int>(c);
  {
    const QSignalBlocker block(channelBox_);
    channelBox_->setCurrentIndex(i);
  }
  // setChecked does not emit triggered, so this does not call SetChannel again; the exclusive
  // group unchecks the former action.
  channelActions_[i]->setChecked(true);
  Convert();
}

void FrameView::RefreshChannels() {
  // Offered as far as the frame shown has them; a channel it lacks falls back to the colour.
  const ViewFrame& f = ShownFrame();
  // Items are disabled rather than removed, which keeps each index equal to its ViewChannel value.
  auto* model = qobject_cast<QStandardItemModel*>(channelBox_->model());
  for (int i = 0; i < kViewChannels; ++i) {
    const bool has = i == 0 || HasChannel(f, static_cast<ViewChannel>(i));
    if (model)
      if (QStandardItem* item = model->item(i)) item->setEnabled(has);
    channelActions_[i]->setEnabled(has);
  }
  // An empty frame does not reset the choice: depth stays chosen until a frame arrives that has
  // none.
  if (!f.Empty() && !HasChannel(f, channel_)) {
    channel_ = ViewChannel::Colour;
    const QSignalBlocker block(channelBox_);
    channelBox_->setCurrentIndex(0);
    channelActions_[0]->setChecked(true);
  }
}

// The menu gets the very actions the widget holds, so check marks, greying and shortcuts agree
// without further work.
void FrameView::AddToMenu(QMenu* menu) {
  for (QAction* a : channelActions_) menu->addAction(a);
  menu->addSeparator();
  menu->addAction(brighter_);
  menu->addAction(darker_);
  menu->addAction(resetAction_);
}

void FrameView::Convert() {
  // Counted up on every path, also where no worker is asked: after a switch from colour to alpha,
  // a colour picture still being made arrives with an old number and is dropped.
  ++generation_;
  if (viewColour_ && channel_ == ViewChannel::Colour) {
    // What is on show stays until the worker's picture comes.
    if (!ShownFrame().Empty()) worker_->Ask(generation_, ShownFrame(), viewColour_, Exposure());
    return;
  }
  converted_ = Displayed(showAfter_);
  Fit();
  if (!converted_.isNull()) emit pictureShown();
}

void FrameView::Fit() {
  if (converted_.isNull()) return;
  // Fitted to the room; enlarged at most four times on screen, whatever the scale, so a small
  // frame looks the same at 100 % and 200 %. Ids keep their flat colours, unblended.
  const qreal dpr = devicePixelRatioF();
  // Counted in device pixels. With a viewport of 816 x 616 at scale 2 the room is 1600 x 1200; a
  // 100 x 50 frame is limited to 800 x 400, which the pixmap's ratio of 2 shows as 400 x 200, four
  // times its size.
  const QSize room = (area_->viewport()->size() - QSize(16, 16)) * dpr;
  const bool flat = channel_ == ViewChannel::ObjectId || channel_ == ViewChannel::MaterialId;
  // Scaled from converted_ each time, not from the pixmap on show, so repeated resizing does not
  // add up losses.
  QPixmap pm = QPixmap::fromImage(converted_.scaled(room.boundedTo(converted_.size() * 4 * dpr), Qt::KeepAspectRatio,
                                                    flat ? Qt::FastTransformation : Qt::SmoothTransformation));
  pm.setDevicePixelRatio(dpr);
  image_->setPixmap(pm);
}

// The event is only watched, not consumed, so the viewport still handles its own resize.
bool FrameView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == area_->viewport() && e->type() == QEvent::Resize) Fit();
  return QWidget::eventFilter(watched, e);
}

}  // namespace edit

namespace edit {

// Shown at exposure 0 whatever the spin box says, with a table of its own so that table_ keeps its
// exposure. The bitmap does not tell how its colour is stored, so that is taken from the frame
// before the queue. The image is null when the table cannot be built.
QImage FrameView::DisplayBitmap(Bitmap& bm) const {
  ViewFrame f = CaptureView(bm, false);
  f.encoded = before_.encoded;
  std::string why;
  if (viewColour_) return ViewThrough(f, *viewColour_, 0, why);
  DisplayTable table;
  if (!table.Build(0, f.encoded, why)) return {};
  return ViewImage(f, ViewChannel::Colour, table);
}

void FrameView::TakeConverted() {
  std::vector<Converted> due;
  {
    std::lock_guard lock(convertedLock_);
    // Taken out in one go, so the lock is not held while pixmaps are made and pictureShown runs
    // its slots. Two pictures may be taken by the first queued call; the second then finds the
    // list empty.
    due.swap(convertedQueue_);
  }
  for (Converted& c : due) {
    if (c.generation != generation_) continue;  // a newer picture is on its way
    if (c.image.isNull()) {
      image_->setText(QString::fromStdString(c.why));
      continue;
    }
    converted_ = std::move(c.image);
    Fit();
    emit pictureShown();
  }
}

}  // namespace edit
