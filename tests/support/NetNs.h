// Network namespaces of a test's own, with veth pairs and addresses set up by
// the ip tool. Traffic inside such a namespace never reaches another network.
//
//   TNetNs Ns;                        // fresh namespace, loopback up
//   Ns.AddVeth("brv0", "brv1");       // a pair of cards, both up
//   Ns.AddAddress("brv0", "192.0.2.1/24");
//   auto Inside = Ns.Enter();         // this thread now works inside
//
// Creating one needs the right to make namespaces (root); without it the
// constructor throws TNetNsUnavailable, and TNetNsTest skips its test with the
// reason.
#pragma once

#include "platform/UniqueFd.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The machine does not let this process make a network namespace.
class TNetNsUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TNetNs {
public:
  // Creates a fresh namespace named brvtest-<pid>-<n> with its loopback up.
  // Throws TNetNsUnavailable when that is not possible here.
  TNetNs();
  // Deletes the namespace, and with it every card inside (the far end of a
  // veth pair goes too). Processes still running inside keep it alive until
  // they end; stop them first.
  ~TNetNs();
  TNetNs(const TNetNs &) = delete;
  TNetNs &operator=(const TNetNs &) = delete;

  const std::string &Name() const { return FName; }

  // Runs "ip -n <Name> Args..."; throws std::runtime_error with the tool's
  // message when it fails.
  void Ip(const std::vector<std::string> &Args) const;

  // A veth pair Card <-> Peer, both brought up. The peer end goes into PeerNs
  // when one is given, else it stays here.
  void AddVeth(const std::string &Card, const std::string &Peer,
               const TNetNs *PeerNs = nullptr) const;
  // Cidr like "192.0.2.1/24". Use documentation ranges only.
  void AddAddress(const std::string &Card, const std::string &Cidr) const;
  void DeleteAddress(const std::string &Card, const std::string &Cidr) const;

  // The words that start a command inside: {"ip", "netns", "exec", Name}.
  std::vector<std::string> ExecPrefix() const;

  // Keeps the calling thread inside a namespace; restores the thread's
  // previous namespace when it goes. Threads and processes that the thread
  // starts meanwhile begin inside too; sockets keep the namespace they were
  // opened in.
  class TInside {
  public:
    explicit TInside(UniqueFd Previous) : FPrevious(std::move(Previous)) {}
    TInside(TInside &&) noexcept = default;
    TInside &operator=(TInside &&) = delete;
    ~TInside();

  private:
    UniqueFd FPrevious;
  };

  // Moves the calling thread into this namespace. Throws std::runtime_error
  // when the kernel refuses.
  [[nodiscard]] TInside Enter() const;

private:
  std::string FName;
};

// A fixture whose test runs inside a fresh namespace of its own: SetUp creates
// it and moves the test's thread into it, or skips the test with the reason
// when namespaces cannot be made. A fixture that derives from it calls
// TNetNsTest::SetUp() first and returns when IsSkipped().
class TNetNsTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  TNetNs &Ns() { return *FNs; }

private:
  std::unique_ptr<TNetNs> FNs;
  std::optional<TNetNs::TInside> FInside;
};
