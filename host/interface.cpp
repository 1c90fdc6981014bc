/*
 * Keeps the current time, the callbacks and the scene nodes, and interpolates each node's
 * transform samples. SetNodeTM keeps the samples sorted with one per time, which the binary search
 * in GetNodeTM relies on. SetTime and NotifyExit walk a copy of their callback list and check the
 * live list before each call.
 */
#include "host/interface.h"

#include <algorithm>

namespace {

bool Earlier(const std::pair<TimeValue, Matrix3>& s, TimeValue t) { return s.first < t; }

}  // namespace

Matrix3 INode::GetNodeTM(TimeValue t) const {
  if (tm_.empty()) return Matrix3();
  if (t <= tm_.front().first) return tm_.front().second;
  if (t >= tm_.back().first) return tm_.back().second;
  auto hi = std::lower_bound(tm_.begin(), tm_.end(), t, Earlier);
  if (hi->first == t) return hi->second;
  // The two end tests leave t strictly inside the samples, so hi is not the first one and hi - 1
  // exists. With samples at 0 and 160, t = 40 gives u = 0.25, and an element going from 10 to 20
  // reads 12.5.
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
  // Set first, so a callback that asks GetTime gets the new time.
  time_ = t;
  // A copy: a callback may unregister itself or another one.
  std::vector<TimeChangeCallback*> cbs = timeCbs_;
  // A callback unregistered by an earlier one is skipped, as it may already be deleted; one added
  // during the loop waits for the next change.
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

INode* Interface::CreateNode(const char* name, NodeKind kind) {
  // Nodes are held by pointer, so their addresses stay valid as the scene grows.
  nodes_.push_back(std::make_unique<INode>(name ? name : "", kind));
  return nodes_.back().get();
}

INode* Interface::GetINodeByName(const char* name) {
  if (!name) return nullptr;
  for (const auto& n : nodes_)
    if (std::strcmp(n->GetName(), name) == 0) return n.get();
  return nullptr;
}

Interface* GetCOREInterface() {
  static Interface ip;
  return &ip;
}
