// Edge types from text, the stable hash, metadata defaults, sublayers by name, the default tether
// path and the two animation factories.
#include <gtest/gtest.h>

#include <cmath>

#include "LifeMap/Shared/Graph/RenderMetadata.h"
#include "recording_renderer.hpp"

namespace kivo::graphmode {
namespace {

TEST(RenderMetadataTest, EdgeTypesFromText) {
  struct Case {
    QString text;
    EdgeRenderType type;
  };
  // Matching is exact and case-sensitive. The enumerator forType answers to the text "for" and not
  // to its own spelling, and text that names no type falls back to linked without an error.
  const Case cases[] = {{"has", EdgeRenderType::has},         {"about", EdgeRenderType::about},
                        {"needs", EdgeRenderType::needs},     {"makes", EdgeRenderType::makes},
                        {"for", EdgeRenderType::forType},     {"impacts", EdgeRenderType::impacts},
                        {"dynamic", EdgeRenderType::dynamic}, {"For", EdgeRenderType::linked},
                        {"HAS", EdgeRenderType::linked},      {"", EdgeRenderType::linked},
                        {"linked", EdgeRenderType::linked},   {"forType", EdgeRenderType::linked}};
  for (const auto& c : cases) EXPECT_EQ(edgeRenderTypeFromText(c.text), c.type) << c.text.toStdString();
}

TEST(RenderMetadataTest, StableHashIsFnv1a) {
  struct Case {
    QString text;
    uint64_t hash;
  };
  // Fixed expected numbers tie the hash to FNV-1a, which xors each byte in before it multiplies.
  // Doing the two steps the other way round gives different values for the same text, so the order
  // cannot be changed unnoticed.
  const Case cases[] = {{"", 0xcbf29ce484222325ULL}, {"a", 0xaf63dc4c8601ec8cULL}, {"foobar", 0x85944171f73967e8ULL}};
  for (const auto& c : cases) EXPECT_EQ(stableHash(c.text), c.hash) << c.text.toStdString();
  // Beyond ASCII the UTF-8 bytes are hashed.
  EXPECT_EQ(stableHash(QStringLiteral("é")), stableHash(std::string_view("\xc3\xa9")));
}

TEST(RenderMetadataTest, Defaults) {
  const NodeRenderMetadata node;
  EXPECT_EQ(node, NodeRenderMetadata::defaultValue());
  EXPECT_FALSE(node.isCompact || node.isLarge || node.isHub || node.isBottleneck || node.isSelected || node.isHovered);
  // These fields are optional, and the default leaves them all unset, so a renderer can tell "not
  // given" from a real value such as a score of zero.
  EXPECT_FALSE(node.tintColor || node.leverageScore || node.nodeKind || node.categoryColor || node.icon || node.phase ||
               node.occursAt || node.nodeDescription);
  const auto edge = EdgeRenderMetadata::defaultValue();
  // An edge nobody has rated counts as full strength, not as zero.
  EXPECT_EQ(edge.strength, 1.0);
  EXPECT_FALSE(edge.isCritical || edge.isAnimated || edge.isHierarchical);
  EXPECT_FALSE(edge.status || edge.edgeId || edge.label || edge.weight || edge.met || edge.edgeDescription);
  EXPECT_EQ(RegionRenderMetadata::defaultValue(), (RegionRenderMetadata{false, false, 0}));
}

TEST(RenderMetadataTest, SublayersByNameAndClass) {
  auto parent = std::make_shared<Layer>();
  // The lookup uses both the name and the class: asking again with the same pair returns the same
  // layer and adds none.
  auto first = getOrCreateSublayer<ShapeLayer>(*parent, "glow");
  EXPECT_EQ(getOrCreateSublayer<ShapeLayer>(*parent, "glow"), first);
  EXPECT_EQ(parent->sublayers().size(), 1u);
  // The first holder of the name is of another class: a new layer on top, the old one stays.
  auto text = getOrCreateSublayer<TextLayer>(*parent, "glow");
  // The two pointers have different types, so they are compared as their common base.
  EXPECT_NE(static_cast<Layer*>(text.get()), static_cast<Layer*>(first.get()));
  // Stops the test here if the count is wrong, because the next lines index into the list.
  ASSERT_EQ(parent->sublayers().size(), 2u);
  EXPECT_EQ(parent->sublayers()[0], first);
  EXPECT_EQ(parent->sublayers()[1], text);
  EXPECT_EQ(text->name, "glow");
}

TEST(RenderMetadataTest, DefaultTetherPathAndCorePath) {
  testing::RecordingRenderer renderer;
  struct Case {
    QPointF from, to;
  };
  // In the second pair both ends are (5, 5). The path must still hold a move and a line, so code
  // that reads both elements works for a tether of no length.
  const Case cases[] = {{{1, 2}, {30, 40}}, {{5, 5}, {5, 5}}};
  for (const auto& c : cases) {
    const QPainterPath path = renderer.tetherPath(c.from, c.to, TetherType::entryToNode);
    ASSERT_EQ(path.elementCount(), 2);
    EXPECT_EQ(QPointF(path.elementAt(0)), c.from);
    EXPECT_EQ(QPointF(path.elementAt(1)), c.to);
    EXPECT_TRUE(path.elementAt(1).isLineTo());
  }
  // The status-taking outline defaults to the plain one.
  const QSizeF size(20, 10);
  // The renderer overrides one nodeCorePath overload, and in C++ that hides the base's other
  // overloads when called through the derived type. The base reference makes the one taking a
  // status reachable; its default still ends up in the override, hence the equal paths.
  LifeMapRenderer& base = renderer;
  EXPECT_EQ(base.nodeCorePath(LifeMapNodeType::category, size, EntityStatus(EntityStatus::Case::blocked), {}),
            renderer.nodeCorePath(LifeMapNodeType::category, size, NodeRenderMetadata{}));
}

TEST(RenderMetadataTest, AnimationFactories) {
  const auto fade = LifeMapAnimations::fadeIn();
  // Compares the animation as a whole, so a change to any field of the default fade fails here.
  // The argument in the next check replaces only the default duration of 0.25.
  EXPECT_EQ(fade, (LayerAnimation{"opacity", 0, 1, 0.25, TimingFunction::easeInEaseOut, true, false, 0}));
  EXPECT_EQ(LifeMapAnimations::fadeIn(1.5).duration, 1.5);
  const auto dash = LifeMapAnimations::dashPhase(12);
  EXPECT_EQ(dash.keyPath, "lineDashPhase");
  EXPECT_EQ(dash.to, 12);
  EXPECT_EQ(dash.duration, 2.0);
  // The dash runs without end, so it stops only when its animation is removed. Linear timing keeps
  // the speed even; easing would slow the dashes at every repeat.
  EXPECT_TRUE(std::isinf(dash.repeatCount));
  EXPECT_EQ(dash.timing, TimingFunction::linear);
  EXPECT_EQ(LifeMapAnimations::fadeInKey, "fadeIn");
  EXPECT_EQ(LifeMapAnimations::dashPhaseKey, "dashPhase");
}

}  // namespace
}  // namespace kivo::graphmode
