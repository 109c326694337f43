/*
 * Finds the charts whose title starts with the given text and sorts their visible labels into
 * amounts and categories by where they lie around the plot area. No match gives two empty lists.
 */
#include "expense_desk/testing/summary_labels.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <algorithm>
#include <utility>

#include "expense_desk/summary_view.h"

namespace container::testing {

ChartLabels DrawnLabels(const SummaryView& summary, const std::string& title) {
  ChartLabels labels;
  for (const QChartView* view : summary.findChildren<QChartView*>()) {
    const QChart* chart = view->chart();
    if (!chart->title().startsWith(QString::fromStdString(title))) continue;
    std::vector<std::pair<qreal, std::string>> amounts, categories;
    for (const QGraphicsItem* item : view->scene()->items()) {
      const auto* text = dynamic_cast<const QGraphicsTextItem*>(item);
      // Bars, grid lines and hidden labels are passed over.
      if (text == nullptr || !text->isVisible()) continue;
      QString shown = text->toPlainText();
      if (shown.isEmpty() || shown == chart->title()) continue;
      // A label broken over two lines, "Jan" above "2024", is returned as "Jan2024".
      shown.remove(QChar(0x2028)).remove(QLatin1Char('\n'));
      // Centres are compared in scene coordinates, because each label has its own origin.
      const QPointF at = text->mapToScene(text->boundingRect().center());
      // Left of the plot area: the amount axis; below it: the bars' labels.
      if (at.x() < chart->plotArea().left())
        amounts.emplace_back(-at.y(), shown.toStdString());
      else if (at.y() > chart->plotArea().bottom())
        categories.emplace_back(at.x(), shown.toStdString());
    }
    // Scene y grows downward, so the negated y sorts the amounts from bottom to top.
    std::sort(amounts.begin(), amounts.end());
    std::sort(categories.begin(), categories.end());
    for (auto& [_, text] : amounts) labels.amounts.push_back(std::move(text));
    for (auto& [_, text] : categories) labels.categories.push_back(std::move(text));
  }
  return labels;
}

}  // namespace container::testing
