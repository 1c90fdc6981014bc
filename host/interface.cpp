/*
 * Stores node transforms as time-sorted samples, tells registered callbacks of time changes and
 * exit, and holds the scene's node list behind a shared pointer. Lookups go through Nodes(), which
 * prefers a list pinned on the calling thread, while CreateNode and ClearScene work on the
 * interface's own list. Replacing that list instead of emptying it keeps held snapshots intact.
 */
#include "host/interface.h"

#include <algorithm>
#include <cstring>

namespace {

bool Earlier(const std::pair<TimeValue, Matrix3>& s, TimeValue t) { return s.first < t; }

}  // namespace

Matrix3 INode::GetNodeTM(TimeValue t) const {
  if (tm_.empty()) return Matrix3();
  if (t <= tm_.front().first) return tm_.front().second;
  if (t >= tm_.back().first) return tm_.back().second;
  // The checks above leave t strictly between the first and last sample, so hi is neither begin()
  // nor end() and hi - 1 is valid. With samples at 0 and 100, t = 25 gives u = 0.25, so elements 2
  // and 6 blend to 3.
  auto hi = std::lower_bound(tm_.begin(), tm_.end(), t, Earlier);
  if (hi->first == t) return hi->second;
  auto lo = hi - 1;
  // Doubles: the span between two samples may not fit in a TimeValue.
  const double u = (static_cast<double>(t) - lo->first) / (static_cast<double>(hi->first) - lo->first);
  Matrix3 r;
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 3; ++i) {
      const float a = lo->second[row][i], b = hi->second[row][i];
      r[row][i] = static_cast<float>(a + (static_cast<double>(b) - a) * u);
    }
  return r;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm) {
  // Inserting at the lower bound keeps the samples sorted with one per time, which the search in
  // GetNodeTM relies on.
  auto it = std::lower_bound(tm_.begin(), tm_.end(), t, Earlier);
  if (it != tm_.end() && it->first == t)
    it->second = tm;
  else
    tm_.insert(it, {t, tm});
}

TimeChangeCallback::~TimeChangeCallback() = default;
ExitCallback::~ExitCallback() = default;

namespace {

template <class T>
void AddOnce(std::vector<T*>& v, T* p) {
  if (p && std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
}

template <class T>
void RemoveAll(std::vector<T*>& v, T* p) {
  std::erase(v, p);
}

}  // namespace

void Interface::SetTime(TimeValue t, BOOL) {
  time_ = t;
  // A copy: a callback may unregister itself or another one.
  std::vector<TimeChangeCallback*> cbs = timeCbs_;
  // The live list is checked before each call, because a callback that an earlier one unregistered
  // may already be destroyed.
  for (TimeChangeCallback* cb : cbs)
    if (std::find(timeCbs_.begin(), timeCbs_.end(), cb) != timeCbs_.end()) cb->TimeChanged(t);
}

void Interface::RegisterTimeChangeCallback(TimeChangeCallback* cb) { AddOnce(timeCbs_, cb); }
void Interface::UnRegisterTimeChangeCallback(TimeChangeCallback* cb) { RemoveAll(timeCbs_, cb); }
void Interface::RegisterExitCallback(ExitCallback* cb) { AddOnce(exitCbs_, cb); }
void Interface::UnRegisterExitCallback(ExitCallback* cb) { RemoveAll(exitCbs_, cb); }

void Interface::NotifyExit() {
  std::vector<ExitCallback*> cbs = exitCbs_;
  for (ExitCallback* cb : cbs)
    if (std::find(exitCbs_.begin(), exitCbs_.end(), cb) != exitCbs_.end()) cb->Exiting();
}

namespace {
thread_local const SceneNodes* t_pinned = nullptr;
}  // namespace

INode* SceneNodes::Find(const char* name) const {
  if (!name) return nullptr;
  for (const auto& n : nodes)
    if (std::strcmp(n->GetName(), name) == 0) return n.get();
  return nullptr;
}

ScenePin::ScenePin(std::shared_ptr<const SceneNodes> scene) : scene_(std::move(scene)), previous_(t_pinned) {
  if (scene_) t_pinned = scene_.get();
}

// Pins nest by putting back the previous one, so they must end in reverse order on the thread that
// made them.
ScenePin::~ScenePin() { t_pinned = previous_; }

const SceneNodes& Interface::Nodes() const { return t_pinned ? *t_pinned : *nodes_; }

void Interface::ClearScene() { nodes_ = std::make_shared<SceneNodes>(); }

INode* Interface::CreateNode(const char* name, NodeKind kind) {
  // A render holds the list: the node goes into a copy, and the render keeps what it has.
  if (nodes_.use_count() > 1) {
    auto copy = std::make_shared<SceneNodes>();
    for (const auto& n : nodes_->nodes) copy->nodes.push_back(std::make_unique<INode>(*n));
    // Node pointers handed out earlier still refer to the old list and last only as long as its
    // snapshots.
    nodes_ = std::move(copy);
  }
  nodes_->nodes.push_back(std::make_unique<INode>(name ? name : "", kind));
  return nodes_->nodes.back().get();
}

INode* Interface::GetINodeByName(const char* name) { return Nodes().Find(name); }

Interface* GetCOREInterface() {
  static Interface ip;
  return &ip;
}
