// Test code: a loopback fake of the restaurant's cloud. A cpp-httplib server
// on 127.0.0.1 with a port of its own. Its sync API records every request
// and answers from a script, then with acknowledgements of what it received:
// an ack of the event for a single post, every item accepted for a batch,
// every edge event accepted for an exchange, with the packages offered since
// the last exchange answer and those offered for every answer. A stalled answer waits until the
// fake goes. Its device API (everything under "/api/v1/devices/" and every
// GET) keeps its own record: a registration is answered
// "pending_admin_approval", the assignment status "pending" until Approve,
// then "assigned" with the credentials and the snapshot path, and that path
// serves the snapshot to the approved bearer token only (401 otherwise).
// Header-only, so the black-box tests can serve corvane with it too.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvos::pos::infra::cloudsync::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;  // decoded
  std::string body;
  std::string content_type;
  bool has_authorization = false;
  std::string authorization;
  std::string target{};  // the path as sent, escapes kept
};

// What an administrator's approval hands the node.
struct Approval {
  std::string restaurant_id;
  std::string token;
  std::string snapshot_url;  // as the assignment names it
  std::string snapshot_body;  // the package served there
  std::string credentials_type = "bearer";
};

struct ScriptedAnswer {
  int status = 200;
  std::string body{};  // empty with 200: the acknowledgement of what came
  bool stall = false;  // never answers
};

class FakeCloud {
 public:
  FakeCloud() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.starts_with(kDevicesPath)) return ServeDevice(req, res);
      Serve(req, res);
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { ServeDevice(req, res); });
    // Headers and body go out in separate writes: without this every answer
    // waits out the client's delayed ACK.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeCloud() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  void Script(std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), answers.begin(), answers.end());
  }
  std::vector<ReceivedRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // True once at least n requests have arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }
  // The device API's requests, apart from the sync API's.
  std::vector<ReceivedRequest> DeviceRequests() const {
    std::lock_guard lock(mu_);
    return device_requests_;
  }
  bool WaitForDeviceRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return device_requests_.size() >= n; });
  }
  // From now on the assignment status says "assigned".
  void Approve(Approval approval) {
    std::lock_guard lock(mu_);
    approval_ = std::move(approval);
  }
  // Every assignment-status answer from now on, instead of the built one.
  void SetAssignmentAnswer(int status, std::string body) {
    std::lock_guard lock(mu_);
    assignment_answer_ = ScriptedAnswer{status, std::move(body)};
  }
  // The next snapshot downloads are answered with status and no package.
  void FailSnapshots(int status) {
    std::lock_guard lock(mu_);
    snapshot_failure_ = status;
  }

  // Master-data packages (CloudPackage objects as JSON) that the next
  // acknowledged exchange answer carries, in this order.
  void OfferPackages(std::vector<std::string> packages) {
    std::lock_guard lock(mu_);
    offered_.insert(offered_.end(), packages.begin(), packages.end());
  }

  // Packages every acknowledged exchange answer carries from now on, after
  // the offered ones: a cloud whose checkpoints never move.
  void OfferPackagesAlways(std::vector<std::string> packages) {
    std::lock_guard lock(mu_);
    always_ = std::move(packages);
  }

  // Drops what the sync API recorded so far, so a long run (a bench's
  // drains one after another) starts each part with the same record.
  void Forget() {
    std::lock_guard lock(mu_);
    std::vector<ReceivedRequest>().swap(requests_);
    std::vector<std::string>().swap(accepted_);
  }

  // The event ids the cloud acknowledged as accepted, in order.
  std::vector<std::string> AcceptedEventIDs() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    ScriptedAnswer answer;
    {
      std::unique_lock lock(mu_);
      requests_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type"),
                           req.has_header("Authorization"), req.get_header_value("Authorization")});
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      }
      cv_.notify_all();
      if (answer.stall) {
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return closing_; });
        return;
      }
    }
    if (answer.status == 200 && answer.body.empty()) answer.body = Acknowledge(req.path, req.body);
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  }

  static constexpr std::string_view kDevicesPath = "/api/v1/devices/";

  void ServeDevice(const httplib::Request& req, httplib::Response& res) {
    using Json = nlohmann::json;
    std::lock_guard lock(mu_);
    device_requests_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type"),
                                req.has_header("Authorization"), req.get_header_value("Authorization"), req.target});
    cv_.notify_all();
    auto answer = [&](int status, std::string body) {
      res.status = status;
      res.set_content(body, "application/json");
    };
    if (req.method == "POST" && req.path == "/api/v1/devices/register") {
      Json body = Json::parse(req.body, nullptr, false);
      std::string id = body.is_object() ? body.value("node_device_id", "") : "";
      return answer(201, Json{{"node_device_id", id}, {"status", "pending_admin_approval"}}.dump());
    }
    if (req.method != "GET") return answer(405, "{}");
    if (req.path.starts_with(kDevicesPath) && req.path.ends_with("/assignment-status")) {
      if (assignment_answer_) return answer(assignment_answer_->status, assignment_answer_->body);
      std::string id = req.path.substr(kDevicesPath.size(), req.path.size() - kDevicesPath.size() -
                                                                  std::string_view("/assignment-status").size());
      if (!approval_) return answer(200, Json{{"node_device_id", id}, {"status", "pending"}}.dump());
      return answer(200, Json{{"node_device_id", id},
                              {"status", "assigned"},
                              {"restaurant_id", approval_->restaurant_id},
                              {"snapshot_url", approval_->snapshot_url},
                              {"credentials", {{"type", approval_->credentials_type}, {"token", approval_->token}}}}
                             .dump());
    }
    if (approval_ && req.target == approval_->snapshot_url) {
      if (snapshot_failure_ != 0) return answer(snapshot_failure_, "{}");
      if (req.get_header_value("Authorization") != "Bearer " + approval_->token) return answer(401, "{}");
      return answer(200, approval_->snapshot_body);
    }
    answer(404, "{}");
  }

  std::string Acknowledge(const std::string& path, const std::string& body) {
    using Json = nlohmann::json;
    Json request = Json::parse(body, nullptr, false);
    std::lock_guard lock(mu_);
    if (path.ends_with("/exchange")) {
      Json acks = Json::array();
      for (const auto& event : request.value("edge_events", Json::array())) {
        accepted_.push_back(event["payload"].value("event_id", ""));
        acks.push_back({{"client_item_id", event.value("client_item_id", "")},
                        {"status", "accepted"},
                        {"ack", {{"status", "accepted"}}}});
      }
      Json packages = Json::array();
      for (const auto& package : offered_) packages.push_back(Json::parse(package));
      for (const auto& package : always_) packages.push_back(Json::parse(package));
      offered_.clear();
      return Json{{"protocol_version", "sync_exchange.v1"},
                  {"status", "ok"},
                  {"edge_acks", acks},
                  {"cloud_packages", packages}}
          .dump();
    }
    if (path.ends_with("/batch")) {
      Json items = Json::array();
      const Json rows = request.value("items", Json::array());
      for (size_t i = 0; i < rows.size(); ++i) {
        std::string event_id = rows[i].value("event_id", "");
        accepted_.push_back(event_id);
        items.push_back({{"index", i}, {"status", "accepted"}, {"ack", {{"status", "accepted"}, {"event_id", event_id}}}});
      }
      return Json{{"status", "ok"}, {"items", items}}.dump();
    }
    std::string event_id = request.is_object() ? request.value("event_id", "") : "";
    accepted_.push_back(event_id);
    return Json{{"status", "accepted"}, {"event_id", event_id}}.dump();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  std::deque<ScriptedAnswer> script_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::string> accepted_;
  std::vector<std::string> offered_;
  std::vector<std::string> always_;
  std::vector<ReceivedRequest> device_requests_;
  std::optional<Approval> approval_;
  std::optional<ScriptedAnswer> assignment_answer_;
  int snapshot_failure_ = 0;
};

}  // namespace tarvos::pos::infra::cloudsync::testing
