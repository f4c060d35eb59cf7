/*
 * Builds a plan's description as a column of widgets, all inside the constructor. The plan's
 * content type picks the form: a plain label, a list of features with a check or cancel mark, or a
 * rich text body. Markdown is converted to HTML first, so both rich forms share one style sheet
 * and one link handler. Colours and fonts are read from the theme while the constructor runs.
 */
#include "ui/screens/shop/ShopViews.h"

#include "auth/UserProvider.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/common/ExternalUrl.h"
#include "ui/common/LocaleText.h"
#include "ui/common/RichText.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/RichTextBody.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/shop/PaymentViews.h"
#include "ui/screens/shop/ShopParts.h"
#include "ui/state/ImageLoader.h"
#include "ui/state/shop/PaymentService.h"
#include "ui/state/shop/ShopStates.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <cmath>

using namespace shopparts;

// ---- description ----

PlanFeatureList::PlanFeatureList(const Plan& plan, UrlOpener* opener, ImageSource* images, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("planSheet.description"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing().small);
    // An absent content becomes an empty string, so the branches below never read an unset
    // optional.
    const QString content = plan.content.value_or(QString());
    switch (shop::contentType(plan)) {
    case PlanContentType::text: {
        QLabel* l = plainLabel(this, QStringLiteral("planSheet.description.text"));
        l->setText(content);
        // Plain format stops QLabel from detecting tags in the content and rendering them as rich
        // text.
        l->setTextFormat(Qt::PlainText);
        styleLabel(l, textSize().bodyMedium, 400, greyText());
        column->addWidget(l);
        break;
    }
    case PlanContentType::json:
        for (const PlanFeature& f : shop::features(plan)) {
            auto* row = new QHBoxLayout;
            row->setSpacing(spacing().small);
            auto* mark = new QLabel(this);
            mark->setFont(iconFont(18));
            mark->setFixedWidth(18);
            mark->setText(QString(iconGlyph(f.support ? Icon::checkCircle : Icon::cancel)));
            styleLabel(mark, textSize().heading, 400,
                       f.support ? primary() : withAlpha(swatches().danger, shopStyle().featureMissing));
            // The icon font is put back because styleLabel has just been given a text size and
            // weight; in the other order the glyph could be drawn in the text face.
            mark->setFont(iconFont(18));
            QLabel* text = plainLabel(this, QString());
            text->setTextFormat(Qt::PlainText);
            text->setText(f.feature);
            styleLabel(text, textSize().bodyMedium, 400, greyText(0.8));
            row->addWidget(mark, 0, Qt::AlignTop);
            // The text takes the remaining width and may grow downwards while the mark stays at
            // the top, level with its first line.
            row->addWidget(text, 1);
            column->addLayout(row);
        }
        break;
    case PlanContentType::html:
    case PlanContentType::markdown: {
        // Without an image source the body falls back to the inline-only one.
        auto* browser = new RichTextBody(images ? *images : HttpImageSource::inlineOnly(),
                                         QStringLiteral("[PlanFeatureList] 图片加载失败: "), this);
        browser->setObjectName(QStringLiteral("planSheet.description.rich"));
        browser->setFont(appFont(textSize().bodyMedium, 400));
        // The opener is captured as a bare pointer, so it must outlive this widget; with a null
        // opener a click on a link does nothing.
        browser->onLink = [opener](const QString& url) {
            if (opener)
                openExternalUrl(*opener, url);
        };
        // This one colour goes into the look, the extra CSS rules and the palette. Change it here
        // rather than in one of the three, or text and bullets drift apart.
        const QColor c = greyText(0.8);
        RichTextLook look;
        look.text = c;
        look.accent = primary();
        look.dark = dark();
        look.fontSize = int(textSize().bodyMedium);
        look.lineHeightPercent = 150;
        // The body keeps its translucent grey; Markdown headings step down 18, 16, 15.
        const QString css = richTextStyleSheet(look) +
                            QStringLiteral("body, p, li { color: %1; }\n"
                                           "h1 { font-size: 18px; font-weight: 700; }\n"
                                           "h2 { font-size: 16px; font-weight: 700; }\n"
                                           "h3, h4, h5, h6 { font-size: 15px; font-weight: 600; }\n")
                                .arg(cssColor(c));
        const bool html = shop::contentType(plan) == PlanContentType::html;
        // List bullets take the palette's text colour, not the style sheet's.
        QPalette pal = browser->palette();
        pal.setColor(QPalette::Text, c);
        browser->setPalette(pal);
        // HTML goes in as it is, Markdown is converted after a closing newline is added.
        browser->show(html ? content : markdownToHtml(content + QLatin1Char('\n')), css);
        column->addWidget(browser);
        break;
    }
    }
}
