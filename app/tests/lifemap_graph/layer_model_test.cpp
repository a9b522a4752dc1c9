// The layer tree itself: frames centred on positions, ownership and reparenting, draw order, the
// layer clock through superlayers, and transactions as nested scopes.
#include <gtest/gtest.h>

#include "LifeMap/Shared/Graph/LayerModel.h"

namespace kivo::graphmode {
namespace {

TEST(LayerModelTest, FramesTreeAndClock) {
  auto root = std::make_shared<Layer>();
  root->setFrame({10, 20, 100, 50});
  EXPECT_EQ(root->position, QPointF(60, 45));
  EXPECT_EQ(root->frame(), QRectF(10, 20, 100, 50));

  auto a = std::make_shared<Layer>(), b = std::make_shared<Layer>(), other = std::make_shared<Layer>();
  root->addSublayer(a);
  root->addSublayer(b);
  EXPECT_EQ(b->indexInSuperlayer(), 1u);
  other->addSublayer(a);  // leaves root first
  EXPECT_EQ(root->sublayers().size(), 1u);
  EXPECT_EQ(a->superlayer(), other);
  EXPECT_EQ(b->indexInSuperlayer(), 0u);
  root->addSublayer(root);  // ignored
  EXPECT_EQ(root->sublayers().size(), 1u);

  std::weak_ptr<Layer> released = b;
  b.reset();
  root->removeAllSublayers();  // the tree was b's last owner
  EXPECT_TRUE(released.expired());
  EXPECT_EQ(other->sublayers().front()->indexInSuperlayer(), 0u);
  a->removeFromSuperlayer();
  EXPECT_EQ(a->superlayer(), nullptr);
  EXPECT_EQ(a->indexInSuperlayer(), std::nullopt);

  // Clock: local = (parent - beginTime) * speed + timeOffset, through every superlayer.
  other->addSublayer(a);
  other->speed = 2;
  other->beginTime = 1;
  a->timeOffset = 3;
  EXPECT_EQ(other->localTime(5), 8);
  EXPECT_EQ(a->localTime(5), 11);
}

TEST(LayerModelTest, TransactionsNest) {
  EXPECT_EQ(LayerTransaction::depth(), 0);
  const long commits = LayerTransaction::commits();
  {
    LayerTransaction outer;
    EXPECT_TRUE(LayerTransaction::actionsDisabled());
    {
      LayerTransaction inner(false, 0.5);
      EXPECT_EQ(LayerTransaction::depth(), 2);
      EXPECT_FALSE(LayerTransaction::actionsDisabled());
      EXPECT_EQ(LayerTransaction::animationDuration(), 0.5);
    }
    EXPECT_TRUE(LayerTransaction::actionsDisabled());
    EXPECT_EQ(LayerTransaction::commits(), commits);  // only the outermost commits
  }
  EXPECT_EQ(LayerTransaction::commits(), commits + 1);
  EXPECT_EQ(LayerTransaction::depth(), 0);
}

}  // namespace
}  // namespace kivo::graphmode
