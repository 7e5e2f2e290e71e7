// EarlyAnswers: the page's first calls, answered ahead of it.
//
// Between the start of the program and the page's first call lie the
// window, the web process and the page's own script: most of a second on
// every start. The calls the page makes first are known (the saved session,
// then the first page of the conversation list), so they are made while the
// page loads, and the page's calls take their answers when they come.
//
// An answer made ahead goes to one call only: the first one of its
// operation with the same arguments. It goes only while it is still what
// that call would answer:
//   - a failure that was there before the call came is not handed out (the
//     call is made afresh: the network may be up by now), while one that
//     came while the call waited for it is (another try would make the page
//     wait twice as long);
//   - a step after the first runs only when the one before answered with a
//     value (the saved session was restored: there is a list to ask for),
//     and is handed out only to a page that took the steps before it;
//   - Changed() (an event reached the page, which may change what the list
//     shows) drops every answer of a step that shows such data and is not
//     yet handed out, finished or not; a step that acts (restoring the
//     session) keeps its answer.
// A call that finds its answer still being made waits for it.
#ifndef CORVAMESH_DESKTOP_APP_EARLY_ANSWERS_H_
#define CORVAMESH_DESKTOP_APP_EARLY_ANSWERS_H_

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/net/context.h"
#include "internal/threads/mutex.h"

namespace corva {

class EarlyAnswers {
 public:
  struct Step {
    std::string method;         // an operation of `operations` ("Restore")
    nlohmann::json args;        // its positional arguments, as the page sends them
    bool shows_changes = true;  // dropped by Changed()
  };

  // The steps run with contexts derived from `root` (cancelled at the quit,
  // which ends a step waiting on the service).
  explicit EarlyAnswers(std::shared_ptr<net::Context> root);
  // Waits for the steps' thread (Join).
  ~EarlyAnswers();
  EarlyAnswers(const EarlyAnswers&) = delete;
  EarlyAnswers& operator=(const EarlyAnswers&) = delete;

  // The steps, in order, as calls of `operations`; before Start. (Given
  // apart from the construction so that the object can outlive the backend
  // whose events it hears: Changed() may come until the backend has gone.)
  void Prepare(const std::vector<chat::Operation>& operations, std::vector<Step> steps);
  // Starts the steps on a thread of their own; once only.
  void Start();
  // Waits for the steps' thread: before the operations' backend goes.
  void Join();

  // The answer made ahead for a call of `method` with `args`, taken: empty
  // when there is none to hand out (see above). Waits while it is being made.
  std::optional<chat::OpResult> Take(const std::string& method, const nlohmann::json& args);

  // What the page sees has changed: the answers of steps that show changes
  // and are not yet handed out are dropped.
  void Changed();

 private:
  enum class State { kPending, kRunning, kDone, kDropped, kTaken };
  struct Slot {
    Step step;
    std::function<chat::OpResult(std::shared_ptr<net::Context>, const nlohmann::json&)> run;
    State state = State::kPending;
    std::optional<chat::OpResult> answer;
    bool valued = false;  // answered with a value other than null
  };

  void Run();

  const std::shared_ptr<net::Context> root_;
  Mutex mu_;
  CondVar cv_;
  std::vector<Slot> slots_ CORVA_GUARDED_BY(mu_);
  bool started_ CORVA_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace corva

#endif  // CORVAMESH_DESKTOP_APP_EARLY_ANSWERS_H_
