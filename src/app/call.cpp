/*
 * All copies of a Responder share one State. Whichever copy sends first reaches the sink, and the
 * atomic exchange makes every later send return without effect.
 */
#include "app/call.h"

namespace quillow {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::send(Reply reply) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(std::move(reply));
}

bool Responder::answered() const { return state_->answered.load(); }

}  // namespace quillow
