#include "widgets/tiravend_loader.h"

#include "ui/eliding_label.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

// The label: none without showLabel and message; "Chargement..." when asked with no message.
TEST(TiravendLoader, LabelRules)
{
    TiravendLoader bare(std::nullopt, 48, false, Qt::white);
    EXPECT_FALSE(bare.isLabelShown());
    EXPECT_TRUE(bare.findChild<ElidingLabel*>("loaderLabel")->isHidden());
    EXPECT_EQ(bare.labelText(), QString());

    TiravendLoader labelled(std::nullopt, 22, true, Qt::blue);
    EXPECT_EQ(labelled.labelText(), "Chargement...");
    labelled.setMessage(QStringLiteral("<i>Encaissement...</i>"));
    EXPECT_EQ(labelled.labelText(), "<i>Encaissement...</i>");
    EXPECT_EQ(labelled.findChild<ElidingLabel*>("loaderLabel")->textFormat(), Qt::PlainText);

    TiravendLoader withMessage(QStringLiteral("Encaissement..."), 22, false, Qt::blue);
    EXPECT_TRUE(withMessage.isLabelShown());
}

// The painter asks for a repaint only when progress or colour changed, and draws inside its square.
TEST(FusionLogoPainter, RepaintTestAndDrawing)
{
    const FusionLogoPainter a(0.25, Qt::red);
    EXPECT_FALSE(FusionLogoPainter(0.25, Qt::red).shouldRepaint(a));
    EXPECT_TRUE(FusionLogoPainter(0.26, Qt::red).shouldRepaint(a));
    EXPECT_TRUE(FusionLogoPainter(0.25, Qt::blue).shouldRepaint(a));

    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    a.paint(painter, QSizeF(64, 64));
    painter.end();
    // The hub at the centre is drawn in the full colour.
    EXPECT_EQ(image.pixelColor(32, 32), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}
