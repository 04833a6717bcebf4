/*
 * Tests the event layer: auto- and manual-reset events, waits on several handles, named events,
 * file-descriptor waitables, argument checks and the stop request. In a wait on several handles,
 * the lowest signalled slot is reported and only that one is cleared, so repeated zero-timeout
 * waits list the signalled slots in ascending order. MakeEvents builds owning handles, Raw takes
 * non-owning HANDLEs from them, and Drain collects the results of successive waits. The Raw
 * pointers are valid only while the owning vector lives.
 */
#include "platform/Events.h"
#include "platform/Mutex.h"
#include "platform/StopRequest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each event is auto-reset, starts unsignalled and has no name.
std::vector<THandle> MakeEvents(int Count) {
  std::vector<THandle> Events;
  for (int I = 0; I < Count; ++I)
    Events.emplace_back(CreateEvent(nullptr, false, false, nullptr));
  return Events;
}

std::vector<HANDLE> Raw(const std::vector<THandle> &Handles) {
  std::vector<HANDLE> Out;
  for (auto &H : Handles)
    Out.push_back(H.Get());
  return Out;
}

// Waits with time-out 0 until nothing is left; the reported results in order.
std::vector<DWORD> Drain(const std::vector<HANDLE> &Slots) {
  // At most 10 waits, so a slot that never clears cannot loop forever. The timeout or failure that
  // ends the loop is kept as the last result.
  std::vector<DWORD> Results;
  for (int I = 0; I < 10; ++I) {
    // The time-out is 0, so each wait only polls; the last argument makes it alertable.
    DWORD R = WaitForMultipleObjectsEx(Slots.size(), Slots.data(), false, 0, true);
    Results.push_back(R);
    if (R == WAIT_TIMEOUT || R == WAIT_FAILED)
      break;
  }
  return Results;
}

struct TWaitCase {
  const char *Name;
  std::vector<int> Signals; // slots set, in this order (repeats allowed)
  std::vector<DWORD> Expected;
};

// Lets gtest print the case by its name in failure messages.
void PrintTo(const TWaitCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class WaitOrder : public ::testing::TestWithParam<TWaitCase> {};

TEST_P(WaitOrder, LowestSlotFirstAndOnlyItCleared) {
  auto Events = MakeEvents(4);
  // Setting an auto-reset event that is already set leaves one signal. For example, {0, 0, 0, 2}
  // drains as {0, 2, WAIT_TIMEOUT}.
  for (int Slot : GetParam().Signals)
    ASSERT_TRUE(SetEvent(Events[Slot].Get()));
  EXPECT_EQ(Drain(Raw(Events)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Events, WaitOrder,
    ::testing::Values(TWaitCase{"nothing_set", {}, {WAIT_TIMEOUT}},
                      TWaitCase{"one_slot", {2}, {2, WAIT_TIMEOUT}},
                      TWaitCase{"higher_set_first", {3, 1}, {1, 3, WAIT_TIMEOUT}},
                      TWaitCase{"repeated_sets_wake_once", {0, 0, 0, 2}, {0, 2, WAIT_TIMEOUT}},
                      TWaitCase{"all_slots", {1, 2, 1, 3, 0}, {0, 1, 2, 3, WAIT_TIMEOUT}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(Events, InitialStateAndReset) {
  // On starts signalled, so the first wait reports slot 1 and clears it; Off is never reported.
  THandle On(CreateEvent(nullptr, false, true, nullptr));
  THandle Off(CreateEvent(nullptr, false, false, nullptr));
  std::vector<HANDLE> Slots{Off.Get(), On.Get()};
  EXPECT_EQ(Drain(Slots), (std::vector<DWORD>{1, WAIT_TIMEOUT}));

  ASSERT_TRUE(SetEvent(Off.Get()));
  ASSERT_TRUE(ResetEvent(Off.Get()));
  EXPECT_EQ(WaitForSingleObject(Off.Get(), 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  // With manual reset, successful waits leave the event signalled; only ResetEvent clears it.
  THandle Manual(CreateEvent(nullptr, true, true, nullptr));
  EXPECT_EQ(WaitForSingleObject(Manual.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(Manual.Get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(Manual.Get()));
  EXPECT_EQ(WaitForSingleObject(Manual.Get(), 0), WAIT_TIMEOUT);
}

TEST(Events, SetFromAnotherThreadEndsAnUnlimitedWait) {
  auto Events = MakeEvents(3);
  auto Slots = Raw(Events);
  // Whether the setter runs before or during the unlimited wait, slot 2 is reported. The wait then
  // clears it, so the zero-timeout wait times out.
  std::thread Setter([&] { SetEvent(Slots[2]); });
  EXPECT_EQ(WaitForMultipleObjects(Slots.size(), Slots.data(), false, INFINITE), 2u);
  Setter.join();
  EXPECT_EQ(WaitForMultipleObjects(Slots.size(), Slots.data(), false, 0), WAIT_TIMEOUT);
}

struct TPipe {
  int Read = -1, Write = -1;
  TPipe() {
    int Fds[2];
    // The pipe is non-blocking, so Take returns false on an empty pipe instead of blocking. If
    // pipe2 fails, both ends stay -1.
    if (pipe2(Fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      Read = Fds[0];
      Write = Fds[1];
    }
  }
  ~TPipe() {
    close(Read);
    close(Write);
  }
  void Put() { (void)!write(Write, "x", 1); }
  bool Take() {
    char C;
    return read(Read, &C, 1) == 1;
  }
};

TEST(Events, OtherPollableObjectsTakeSlots) {
  TPipe Pipe;
  THandle Event(CreateEvent(nullptr, false, false, nullptr));
  int Claims = 0;
  // The wrapped descriptor counts as signalled only when the claim callback returns true. Claims
  // == 1 shows the callback ran once: when slot 1 was reported after the event in slot 0. The
  // third wait, on an empty pipe, did not call it.
  THandle Notify(new TFdWaitable(Pipe.Read, [&] {
    ++Claims;
    return Pipe.Take();
  }));
  std::vector<HANDLE> Slots{Event.Get(), Notify.Get()};

  Pipe.Put();
  SetEvent(Event.Get());
  EXPECT_EQ(Drain(Slots), (std::vector<DWORD>{0, 1, WAIT_TIMEOUT}));
  EXPECT_EQ(Claims, 1);
}

TEST(Events, AWakeThatCannotBeClaimedDoesNotCount) {
  TPipe Pipe;
  Pipe.Put();
  // The pipe is readable, but the claim refuses, so the wait runs out its 20 ms.
  THandle Refusing(new TFdWaitable(Pipe.Read, [] { return false; }));
  EXPECT_EQ(WaitForSingleObject(Refusing.Get(), 20), WAIT_TIMEOUT);
}

TEST(Events, NamedEventIsSharedWhileAHandleIsOpen) {
  THandle First(CreateEvent(nullptr, false, false, "BRVTestEvent"));
  ASSERT_TRUE(First);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The same name opens the existing object: ERROR_ALREADY_EXISTS, and the initial state true is
  // ignored.
  THandle Second(CreateEvent(nullptr, false, true, "BRVTestEvent"));
  ASSERT_TRUE(Second);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  THandle Other(CreateEvent(nullptr, false, false, "BRVTestEvent2"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // The second creation's initial state was ignored: one object, still off.
  EXPECT_EQ(WaitForSingleObject(Second.Get(), 0), WAIT_TIMEOUT);
  // One auto-reset signal is shared by both handles. Second's wait takes it, so First then times
  // out; Other, a different name, never sees it.
  SetEvent(First.Get());
  EXPECT_EQ(WaitForSingleObject(Other.Get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(Second.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(First.Get(), 0), WAIT_TIMEOUT);

  First.Reset();
  Second.Reset();
  // Once both handles are closed the name is free again, so this creation is new and keeps its
  // initial state.
  THandle Fresh(CreateEvent(nullptr, false, true, "BRVTestEvent"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(Fresh.Get(), 0), WAIT_OBJECT_0);
}

TEST(Events, BadArgumentsFailTheWait) {
  THandle Event(CreateEvent(nullptr, false, true, nullptr));
  THandle Mutex(CreateMutex(nullptr, true, nullptr));
  std::vector<HANDLE> TooMany(MAXIMUM_WAIT_OBJECTS + 1, Event.Get());
  HANDLE Null = nullptr;
  // The test expects a mutex handle to be refused as not waitable, with ERROR_INVALID_HANDLE.
  HANDLE NotWaitable = Mutex.Get();
  HANDLE One = Event.Get();
  struct {
    DWORD Count;
    const HANDLE *Handles;
    bool WaitAll;
    DWORD Error;
  } Cases[] = {
      {0, &One, false, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, TooMany.data(), false, ERROR_INVALID_PARAMETER},
      {1, &One, true, ERROR_INVALID_PARAMETER},
      {1, &Null, false, ERROR_INVALID_HANDLE},
      {1, &NotWaitable, false, ERROR_INVALID_HANDLE},
  };
  for (auto &C : Cases) {
    // The error is zeroed before each call, so the check sees only this call's error.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(C.Count, C.Handles, C.WaitAll, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), C.Error);
  }
  // No failed wait took the signal.
  EXPECT_EQ(WaitForSingleObject(Event.Get(), 0), WAIT_OBJECT_0);

  SetLastError(0);
  EXPECT_FALSE(SetEvent(Mutex.Get()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace

// A stop asked for on one thread ends every wait on it on others, stays
// until it is cleared, and shows on its descriptor too.
TEST(Events, StopRequestEndsWaitsUntilCleared) {
  // The stop state is process-wide, so it is cleared first in case an earlier test left it set.
  ClearStopRequest();
  EXPECT_FALSE(StopRequested());
  HANDLE Stop = StopRequestEvent();
  EXPECT_EQ(WaitForSingleObject(Stop, 0), WAIT_TIMEOUT);
  std::thread Asker([] { RequestStop(); });
  EXPECT_EQ(WaitForSingleObject(Stop, 10000), WAIT_OBJECT_0);
  Asker.join();
  EXPECT_TRUE(StopRequested());
  // Unlike an auto-reset event, the stop event stays signalled across waits until it is cleared.
  for (int I = 0; I < 2; ++I)
    EXPECT_EQ(WaitForSingleObject(Stop, 0), WAIT_OBJECT_0);
  // The stop descriptor is readable while a stop is asked for and stops being readable once it is
  // cleared.
  pollfd Poll{StopRequestFd(), POLLIN, 0};
  EXPECT_EQ(poll(&Poll, 1, 0), 1);
  ClearStopRequest();
  EXPECT_FALSE(StopRequested());
  EXPECT_EQ(WaitForSingleObject(Stop, 0), WAIT_TIMEOUT);
  EXPECT_EQ(poll(&Poll, 1, 0), 0);
}
