#pragma once
// The host's main object: current time with its callbacks, and the scene of named nodes that
// a host program fills.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/types.h"

enum class NodeKind { Helper, Light, Geometry };

// A scene object. Transforms are samples at times, interpolated linearly per element between
// samples and held outside them (identity when none was set).
class HOST_API INode {
 public:
  INode(std::string name, NodeKind kind) : name_(std::move(name)), kind_(kind) {}
  const char* GetName() const { return name_.c_str(); }
  NodeKind Kind() const { return kind_; }
  Matrix3 GetNodeTM(TimeValue t) const;
  void SetNodeTM(TimeValue t, const Matrix3& tm);
  // A light's colour, or a geometry's standard-material diffuse colour (0..1).
  Point3 GetColor() const { return color_; }
  void SetColor(const Point3& c) { color_ = c; }

 private:
  std::string name_;
  NodeKind kind_;
  Point3 color_{1, 1, 1};
  std::vector<std::pair<TimeValue, Matrix3>> tm_;
};

class HOST_API TimeChangeCallback {
 public:
  virtual ~TimeChangeCallback();
  virtual void TimeChanged(TimeValue t) = 0;
};

class HOST_API ExitCallback {
 public:
  virtual ~ExitCallback();
  virtual void Exiting() = 0;
};

// The scene's nodes. A render on another thread reads the nodes as they were when it was asked
// for: the host program hands it a snapshot, which stays whole while the user interface opens
// another scene (ClearScene starts a new list; a node is added to a copy while a snapshot holds
// the list). Nodes are filled right after they are created, before the scene is snapshotted.
class HOST_API SceneNodes {
 public:
  INode* Find(const char* name) const;
  std::deque<std::unique_ptr<INode>> nodes;
};

// While one lives on a thread, the scene lookups of that thread read the snapshot it holds.
class HOST_API ScenePin {
 public:
  explicit ScenePin(std::shared_ptr<const SceneNodes> scene);
  ~ScenePin();
  ScenePin(const ScenePin&) = delete;
  ScenePin& operator=(const ScenePin&) = delete;

 private:
  std::shared_ptr<const SceneNodes> scene_;
  const SceneNodes* previous_;
};

class HOST_API Interface {
 public:
  TimeValue GetTime() const { return time_; }
  // Tells every registered time-change callback.
  void SetTime(TimeValue t, BOOL redraw = 1);
  void RegisterTimeChangeCallback(TimeChangeCallback* cb);
  void UnRegisterTimeChangeCallback(TimeChangeCallback* cb);
  void RegisterExitCallback(ExitCallback* cb);
  void UnRegisterExitCallback(ExitCallback* cb);
  // Called by the host program when it ends.
  void NotifyExit();

  // Scene nodes live until ClearScene (and as long as a snapshot holds them); the first node of
  // a name is found by name. On a thread with a ScenePin the lookups read its snapshot.
  INode* CreateNode(const char* name, NodeKind kind);
  INode* GetINodeByName(const char* name);
  int NumNodes() const { return static_cast<int>(Nodes().nodes.size()); }
  INode* GetNode(int i) { return Nodes().nodes[i].get(); }
  INode* GetRootNode() { return &root_; }
  void ClearScene();
  // The nodes as they are now, for a render on another thread (taken on the thread that edits).
  std::shared_ptr<const SceneNodes> SceneSnapshot() const { return nodes_; }

 private:
  TimeValue time_ = 0;
  std::vector<TimeChangeCallback*> timeCbs_;
  std::vector<ExitCallback*> exitCbs_;
  const SceneNodes& Nodes() const;
  std::shared_ptr<SceneNodes> nodes_ = std::make_shared<SceneNodes>();
  INode root_{"Scene Root", NodeKind::Helper};
};

HOST_API Interface* GetCOREInterface();
