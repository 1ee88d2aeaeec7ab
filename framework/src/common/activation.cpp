// Tokens for the next window to take the keyboard, kept by the backend.
#include "framework/activation.h"

#include <utility>

#include "framework/app.h"
#include "framework/backend.h"

namespace fw {

void hand_activation_token(App& app, ActivationToken token) {
  if (token.empty()) return;
  app.post([&app, token = std::move(token)]() mutable { app.backend().keep_activation_token(std::move(token)); });
}

}  // namespace fw
