/*
 * Keeps a tree of layers and paints it through QPainter. A parent owns its sublayers through
 * shared pointers, each sublayer points back weakly, and adding or removing a layer updates both
 * sides together. Painting walks from a layer down, nesting translation, opacity and clip inside
 * save and restore. Two pieces of state live outside the tree: a replaceable clock shared by the
 * process, and a per-thread transaction record that nested scopes save and put back.
 */
#include "LifeMap/Shared/Graph/LayerModel.h"

#include <QPainter>
#include <algorithm>
#include <chrono>

namespace kivo::graphmode {

namespace {

std::function<double()>& clockSlot() {
  static std::function<double()> clock;
  return clock;
}

struct TransactionState {
  int depth = 0;
  bool disableActions = false;
  double duration = 0.25;
  long commits = 0;
};

// Being thread_local, the depth, options and commit count of one thread are never seen by another.
TransactionState& transactionState() {
  thread_local TransactionState state;
  return state;
}

}  // namespace

double MediaClock::now() {
  if (const auto& clock = clockSlot()) return clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void MediaClock::set(std::function<double()> clock) { clockSlot() = std::move(clock); }

QRectF Layer::frame() const {
  return {position.x() - boundsSize.width() / 2, position.y() - boundsSize.height() / 2, boundsSize.width(),
          boundsSize.height()};
}

// Inverse of frame(): the rectangle at (10, 20) sized 100 x 40 gives position (60, 40), and
// frame() subtracts half the size to return to (10, 20).
void Layer::setFrame(const QRectF& rect) {
  boundsSize = rect.size();
  position = rect.center();
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
  if (!layer || layer.get() == this) return;
  // Detaching first keeps a layer in one list only. Adding it again to the same parent therefore
  // moves it to the top instead of listing it twice.
  layer->removeFromSuperlayer();
  layer->superlayer_ = weak_from_this();
  sublayers_.push_back(layer);
}

void Layer::removeFromSuperlayer() {
  // The locked pointer keeps the parent alive until its list has been edited.
  auto parent = superlayer_.lock();
  superlayer_.reset();
  if (!parent) return;
  auto& list = parent->sublayers_;
  auto it = std::find_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; });
  if (it != list.end()) list.erase(it);  // may release this layer: nothing of it is touched after
}

void Layer::removeAllSublayers() {
  // A sublayer with another owner outlives the clear, so its back link has to go too or it would
  // still report this superlayer.
  for (auto& sub : sublayers_) sub->superlayer_.reset();
  sublayers_.clear();
}

std::optional<size_t> Layer::indexInSuperlayer() const {
  auto parent = superlayer_.lock();
  if (!parent) return std::nullopt;
  const auto& list = parent->sublayers_;
  auto it = std::find_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; });
  if (it == list.end()) return std::nullopt;
  return static_cast<size_t>(it - list.begin());
}

double Layer::localTime(double mediaTime) const {
  // The chain from the root down, without recursion.
  std::vector<const Layer*> chain{this};
  for (auto parent = superlayer(); parent; parent = parent->superlayer()) chain.push_back(parent.get());
  double t = mediaTime;
  // Each clock takes its parent's result, so the root must come first. With media time 10, a root
  // beginning at 2 gives 8; a child with begin 1, speed 2 and offset 0.5 then gives (8 - 1) * 2 +
  // 0.5 = 14.5.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) t = (t - (*it)->beginTime) * (*it)->speed + (*it)->timeOffset;
  return t;
}

const LayerAnimation* Layer::animation(const QString& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : &it->second;
}

void Layer::paintContent(QPainter&) const {}

void ShapeLayer::paintContent(QPainter& painter) const {
  if (path.isEmpty()) return;
  QPainterPath p = path;
  p.setFillRule(fillRule);
  if (fillColor) painter.fillPath(p, *fillColor);
  if (strokeColor && lineWidth > 0) painter.strokePath(p, QPen(*strokeColor, lineWidth, Qt::SolidLine, Qt::RoundCap));
}

void TextLayer::paintContent(QPainter& painter) const {
  if (text.isEmpty()) return;
  QFont font = painter.font();
  // The cast truncates, so 11.9 draws at 11 pixels.
  font.setPixelSize(static_cast<int>(fontPixelSize));
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QRectF(QPointF(), boundsSize), Qt::AlignCenter | Qt::TextSingleLine, text);
}

// Hidden or fully transparent layers end the walk here, so their sublayers are not drawn either.
void paintLayerTree(QPainter& painter, const Layer& layer) {
  if (layer.hidden || layer.opacity <= 0) return;
  painter.save();
  painter.translate(layer.frame().topLeft());
  // Opacity multiplies down the tree: 0.5 inside 0.5 paints at 0.25.
  painter.setOpacity(painter.opacity() * layer.opacity);
  // Only the mask's outline counts, as a clip; its colours and opacity are not read, and a mask
  // that is not a ShapeLayer clips nothing. Intersecting keeps the clips set by layers above.
  if (const auto* mask = dynamic_cast<const ShapeLayer*>(layer.mask().get())) {
    QPainterPath clip = mask->path;
    clip.setFillRule(mask->fillRule);
    painter.setClipPath(clip.translated(mask->frame().topLeft()), Qt::IntersectClip);
  }
  layer.paintContent(painter);
  for (const auto& sub : layer.sublayers()) paintLayerTree(painter, *sub);
  painter.restore();
}

LayerTransaction::LayerTransaction(bool disableActions, double animationDuration) {
  auto& state = transactionState();
  previousDisable_ = state.disableActions;
  previousDuration_ = state.duration;
  state.disableActions = disableActions;
  state.duration = animationDuration;
  ++state.depth;
}

// Scopes must end in reverse order of their creation, on the same thread, for the saved options to
// be restored correctly. Two nested scopes take the depth from 2 to 1 to 0 and count as one
// commit.
LayerTransaction::~LayerTransaction() {
  auto& state = transactionState();
  state.disableActions = previousDisable_;
  state.duration = previousDuration_;
  if (--state.depth == 0) ++state.commits;
}

int LayerTransaction::depth() { return transactionState().depth; }
bool LayerTransaction::actionsDisabled() { return transactionState().disableActions; }
double LayerTransaction::animationDuration() { return transactionState().duration; }
long LayerTransaction::commits() { return transactionState().commits; }

}  // namespace kivo::graphmode
