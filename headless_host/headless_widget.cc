#include "headless_host/headless_widget.h"

namespace control_host {

HeadlessWidget::HeadlessWidget(site_core::SiteWidget& widget, VirtualClock& clock)
    : widget_(widget), clock_(&clock) {}

HeadlessWidget::~HeadlessWidget() {
  // The site stops every countdown when its control goes, before the host's clock may go.
  if (running_) clock_->Stop(this);
}

void HeadlessWidget::StartCountdown(int32_t interval_ms) {
  clock_->Start(this, interval_ms);
  running_ = true;
}

void HeadlessWidget::StopCountdown() {
  if (running_) clock_->Stop(this);
  running_ = false;
}

std::optional<int64_t> HeadlessWidget::TimeToNextTick() const {
  return running_ ? clock_->TimeToNextTick(this) : std::nullopt;
}

}  // namespace control_host
