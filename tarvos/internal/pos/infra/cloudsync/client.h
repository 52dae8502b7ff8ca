// The cloud sync client: the sync sender's cloud side over HTTP. It posts one
// event (the row's stored envelope, byte for byte), a batch ({"items":[…]})
// or a sync exchange (with the node's bearer credential), reads each answer
// up to its bound and turns it into the sender's outcomes through the ack
// checks. Holds its endpoint and HTTP client only, both set once: calls may
// run on several threads at the same time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpclient/client.h"
#include "tarvos/internal/pos/app/syncsender/ports.h"

namespace tarvos::pos::infra::cloudsync {

namespace syncsender = ::tarvos::pos::app::syncsender;
namespace sync = ::tarvos::pos::domain::sync;
using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

// How much of an answer is read; the rest never is.
inline constexpr size_t kSingleAnswerLimit = 64 * 1024;
inline constexpr size_t kBatchAnswerLimit = 256 * 1024;
inline constexpr size_t kExchangeAnswerLimit = 512 * 1024;

// Where batches and exchanges go, from the single-event endpoint.
std::string BatchEndpoint(std::string_view endpoint);
std::string ExchangeEndpoint(std::string_view endpoint);

class Client final : public syncsender::Sender, public syncsender::BatchSender, public syncsender::ExchangeSender {
 public:
  // endpoint: where single events go, trimmed; empty means not configured.
  // The HTTP client carries the time-out (10 s unless given).
  explicit Client(std::string_view endpoint, ::platform::httpclient::Client http = ::platform::httpclient::Client());

  Status Send(const Context& ctx, const sync::OutboxMessage& row) override;
  Result<std::vector<syncsender::BatchSendResult>> SendBatch(const Context& ctx,
                                                             const std::vector<sync::OutboxMessage>& rows) override;
  Result<syncsender::SyncExchangeResponse> Exchange(const Context& ctx,
                                                    const sync::SyncExchangeRequest& request) override;

  const std::string& Endpoint() const { return endpoint_; }

 private:
  Result<::platform::httpclient::Response> Post(const Context& ctx, const std::string& url, std::string body,
                                                size_t answer_limit, std::string_view bearer_token) const;

  std::string endpoint_;
  ::platform::httpclient::Client http_;
};

}  // namespace tarvos::pos::infra::cloudsync
