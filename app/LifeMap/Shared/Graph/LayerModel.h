#pragma once
// A small retained layer tree for the graph-mode LifeMap: layers with a name, a position (the
// centre of their bounds), a bounds size, hidden and opacity flags, ordered sublayers, an optional
// mask and a layer clock (begin time, speed, time offset) over an injectable media time. Shape
// layers carry a painter path, text layers a line of text. Animations are records kept under a key;
// nothing animates implicitly, and a transaction is only a scope that groups changes.
//
// Layers are owned by their superlayer (shared) and know it weakly, so a layer removed from the
// tree is released when its last owner lets go.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kivo::graphmode {

// Seconds of the process's media clock; tests replace it.
class MediaClock {
 public:
  static double now();
  // Replaces the clock (an empty function restores the steady clock).
  static void set(std::function<double()> clock);
};

enum class TimingFunction { linear, easeInEaseOut };

// One explicit animation of a numeric property.
struct LayerAnimation {
  QString keyPath;
  double from = 0;
  double to = 0;
  double duration = 0.25;
  TimingFunction timing = TimingFunction::linear;
  bool fillsForwards = false;
  bool removedOnCompletion = true;
  double repeatCount = 0;  // infinity repeats for ever
  bool operator==(const LayerAnimation&) const = default;
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  Layer() = default;
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  QString name;
  QPointF position;
  QSizeF boundsSize;
  bool hidden = false;
  double opacity = 1.0;
  // The layer clock: local time = (parent time - beginTime) * speed + timeOffset.
  double beginTime = 0;
  double speed = 1;
  double timeOffset = 0;

  // The rectangle of the bounds size centred on the position, in the superlayer's coordinates.
  QRectF frame() const;
  // Sets the bounds size and centres the position in the rectangle.
  void setFrame(const QRectF& rect);

  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
  // Adds on top of the sublayers; a layer with another superlayer leaves it first.
  void addSublayer(const std::shared_ptr<Layer>& layer);
  void removeFromSuperlayer();
  void removeAllSublayers();
  // The index among the superlayer's sublayers (draw order), or none when detached.
  std::optional<size_t> indexInSuperlayer() const;

  const std::shared_ptr<Layer>& mask() const { return mask_; }
  void setMask(std::shared_ptr<Layer> mask) { mask_ = std::move(mask); }

  // The media time in this layer's time space (through every superlayer's clock).
  double localTime(double mediaTime) const;

  void addAnimation(const QString& key, LayerAnimation animation) { animations_[key] = std::move(animation); }
  const LayerAnimation* animation(const QString& key) const;
  void removeAllAnimations() { animations_.clear(); }
  const std::map<QString, LayerAnimation>& animations() const { return animations_; }

  // What a layer draws of its own, in its coordinates (origin at the frame's top-left).
  virtual void paintContent(class QPainter& painter) const;

 private:
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::weak_ptr<Layer> superlayer_;
  std::shared_ptr<Layer> mask_;
  std::map<QString, LayerAnimation> animations_;
};

class ShapeLayer : public Layer {
 public:
  QPainterPath path;
  std::optional<QColor> fillColor = QColor(Qt::black);
  std::optional<QColor> strokeColor;
  double lineWidth = 1.0;
  Qt::FillRule fillRule = Qt::WindingFill;

  void paintContent(QPainter& painter) const override;
};

class TextLayer : public Layer {
 public:
  QString text;
  QColor color = Qt::black;
  double fontPixelSize = 11;

  void paintContent(QPainter& painter) const override;
};

// Paints a layer and its shown sublayers (model values; recorded animations are not evaluated).
void paintLayerTree(QPainter& painter, const Layer& layer);

// A scope of layer changes. Nothing animates implicitly, so it only groups and counts them; the
// options are kept for code that reads them.
class LayerTransaction {
 public:
  explicit LayerTransaction(bool disableActions = true, double animationDuration = 0.25);
  ~LayerTransaction();
  LayerTransaction(const LayerTransaction&) = delete;
  LayerTransaction& operator=(const LayerTransaction&) = delete;

  static int depth();
  static bool actionsDisabled();
  static double animationDuration();
  // Outermost transactions committed so far on this thread.
  static long commits();

 private:
  bool previousDisable_;
  double previousDuration_;
};

}  // namespace kivo::graphmode
