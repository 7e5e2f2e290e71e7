/*
 * Fills a local service with sample accounts, conversations, feeds and topic cards, then keeps it
 * lively with a scripted participant. SeedDemo moves the service clock back, steps it forward
 * while adding history, restores it and returns a DemoInfo. DemoParticipant takes that DemoInfo
 * and, on its own thread, polls the events of the participant account, answers messages and thread
 * replies from others, and posts unprompted lines when things are quiet. Stop sets a flag that
 * Sleep watches, so the thread ends at its next pause.
 */
#include "testing/localservice/demo.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "testing/localservice/core.h"

namespace corva::localservice {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

struct Line {
  int speaker;  // index into the people of SeedDemo
  const char* text;
};

// Design review history; 0 is the demo account.
constexpr Line kDesignReview[] = {
    {1, "Morning all! The new conversation list build is up on the test server."},
    {2, "Loaded it. The list feels a lot snappier than last week."},
    {3, "Agreed. Scrolling through 400 conversations stays smooth here."},
    {0, "Nice. Did anyone try it with the large text setting?"},
    {1, "I did. Titles wrap onto two lines, previews stay on one."},
    {2, "That seems right to me."},
    {3, "Can we settle the colour of the unread badge today?"},
    {0, "Blue reads better than red on the dark theme."},
    {1, "Blue it is, unless someone objects before lunch."},
    {2, "No objection."},
    {3, "I'll update the tokens file."},
    {1, "Next topic: the composer. Shift+Enter for a new line, Enter to send?"},
    {0, "Yes, and Ctrl+Enter should send too, people expect it."},
    {2, "Ctrl+Enter added to the shortcut list."},
    {3, "What about drafts when switching conversations?"},
    {1, "Drafts stay per conversation, kept in memory only."},
    {0, "Good enough for now."},
    {2, "I pushed the new empty states. \"No messages yet\" looks friendlier."},
    {3, "Love the illustration."},
    {1, "Threads next: the side panel opens at 360 px."},
    {0, "Can it remember the width?"},
    {1, "It can. Stored per window."},
    {2, "Reactions now show the count beside the emoji."},
    {3, "And the tooltip lists who reacted, nice touch."},
    {0, "Let's make sure the tooltip works with the keyboard too."},
    {2, "Noted, focus shows it as well."},
    {1, "Markdown: code blocks get a copy button."},
    {3, "Tables too?"},
    {1, "Tables render, no copy button."},
    {0, "Fine by me."},
    {2, "Pinned messages panel is in. Try pinning something."},
    {3, "Works. The pin icon could be a bit smaller."},
    {2, "Shrunk it to 14 px."},
    {1, "I'll write up today's decisions this afternoon."},
    {0, "Thanks! I'll review the notifications flow tomorrow."},
    {2, "Heads up: the stream reconnect now backs off properly."},
    {3, "Tested by pulling the network cable. It came back within a second."},
    {1, "Great, that was the last blocker for the beta."},
};

// Paired by index with thread_speakers in SeedDemo, whose loop runs over exactly three entries;
// change them together.
constexpr const char* kThreadReplies[] = {
    "Blue #2F6FEB on dark, #0B57D0 on light.",
    "Contrast checks out on both.",
    "Shipping it in the next build.",
};

// Used in turn, not matched to the question: with six entries, the seventh answer is the first one
// again.
constexpr const char* kAnswers[] = {
    "Good question! Let me check and get back to you.",
    "Sounds good to me.",
    "I'll take a look this afternoon.",
    "Agreed, let's go with that.",
    "Interesting, tell me more?",
    "Noted. I'll add it to the list.",
};

constexpr const char* kUnprompted[] = {
    "Quick update: the nightly build is green again.",
    "Coffee break, back in ten.",
    "Reminder: design sync moves to 3 pm tomorrow.",
    "I just fixed the flicker when opening a thread.",
    "Has anyone seen the new icon set? It's in the shared folder.",
};

}  // namespace

// Accounts come first, since the conversations need their ids. Most content goes through
// LocalService methods; the pin, the edit and the votes are written straight into the State under
// core.mu.
DemoInfo SeedDemo(LocalService& service) {
  DemoInfo info;
  struct Person {
    const char* email;
    const char* username;
    const char* name;
  };
  // The order matters: Line::speaker indexes this list through `ids`, and entry 0 becomes the
  // login that DemoInfo returns.
  const Person people[] = {
      {"ada@corvamesh.test", "ada", "Ada Lovelace"},
      {"grace@corvamesh.test", "grace", "Grace Hopper"},
      {"alan@corvamesh.test", "alan", "Alan Turing"},
      {"katherine@corvamesh.test", "katherine", "Katherine Johnson"},
  };
  const std::string password = "corvamesh-demo";
  std::vector<int64_t> ids;
  for (const Person& p : people) {
    NewUser fields;
    fields.email = p.email;
    fields.username = p.username;
    fields.name = p.name;
    fields.password = password;
    int64_t id = service.AddUser(fields);
    // Gives up before the clock has been moved, so there is nothing to restore; the returned info
    // has not been filled in. Accounts added earlier in the loop remain.
    if (id == 0) return info;
    ids.push_back(id);
  }
  const int64_t ada = ids[0], grace = ids[1], alan = ids[2], katherine = ids[3];

  // History spreads over the past day and a half: move the clock back, step
  // it forward with each message, and return to the present at the end.
  auto elapsed = seconds(0);
  // Make clock changes during seeding through this lambda: `elapsed` has to hold their exact sum
  // for the final AdvanceClock to cancel them.
  auto step = [&](seconds by) {
    service.AdvanceClock(by);
    elapsed += by;
  };
  step(-seconds(36 * 3600));

  std::string review = service.AddChat({"Design review",
                                        1,
                                        grace,
                                        {ada, alan, katherine},
                                        "Weekly design decisions for the desktop app"});
  // review_ids[i] is the id of kDesignReview[i]. The code below picks messages by position (1, 6,
  // 11, 18, 24 and 37), so inserting or removing a line above one of them moves its reaction,
  // thread, pin or edit to another message.
  std::vector<int64_t> review_ids;
  for (const Line& line : kDesignReview) {
    step(minutes(7));
    review_ids.push_back(service.AddMessage(review, ids[line.speaker], line.text));
  }
  // A thread under the badge question, reactions, a pin and an edit.
  int64_t badge_question = review_ids[6];
  int64_t thread_speakers[] = {grace, katherine, alan};
  for (int i = 0; i < 3; ++i) {
    step(minutes(3));
    service.AddThreadReply(review, badge_question, thread_speakers[i], kThreadReplies[i]);
  }
  service.AddReaction(review, review_ids[1], alan, "👍");
  service.AddReaction(review, review_ids[1], katherine, "👍");
  service.AddReaction(review, review_ids[18], ada, "🎉");
  // Position 37 is the last of the 38 lines; a shorter history would read past the end of the
  // vector.
  service.AddReaction(review, review_ids[37], katherine, "🚀");
  {
    Core& core = service.core();
    // Direct access to the State needs this lock. The block ends it before the next LocalService
    // call, because `mu` cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(core.mu);
    State& state = core.state;
    if (Chat* chat = state.FindChat(review)) {
      // Pins the question about the composer keys. The pin takes an id of its own from NextId(),
      // apart from the message's id.
      chat->pins.push_back({state.NextId(), review_ids[11], alan, state.Now()});
    }
    // Ada's message about the keyboard got an edit.
    if (StoredMessage* m = state.FindMessage(review_ids[24])) {
      // The old text has to be saved before set_content replaces it. Revision 0 is the original,
      // dated by the message's creation; the message itself then moves on to revision 1.
      api::v1::MessageEdit old;
      old.set_revision(0);
      old.set_content(m->base.content());
      *old.mutable_edited_at() = m->base.create_time();
      m->edits.push_back(old);
      m->base.set_content(
          "Let's make sure the tooltip works with the keyboard and screen readers too.");
      m->base.set_edit_revision(1);
      // The edit is dated by the stepped clock. The message was posted 25 * 7 = 175 minutes into
      // the history and the clock now stands at 38 * 7 + 3 * 3 = 275, so the edit comes 100
      // minutes later.
      SetTimestamp(m->base.mutable_edited_at(), state.Now());
    }
  }

  step(seconds(2 * 3600));
  std::string launch = service.AddChat({"Launch planning", 1, katherine, {ada, alan}, ""});
  step(minutes(5));
  // The id is kept because the suggested topic card below names this message as its source.
  const int64_t launch_question =
      service.AddMessage(launch, katherine, "We need to pick a launch day for the beta.");
  step(minutes(2));
  service.AddMessage(launch, alan, "Midweek is best, support is fully staffed then.");
  step(minutes(1));
  int64_t poll = service.AddPoll(launch, katherine, "Which day should we launch the beta?",
                                 {"Tuesday", "Wednesday", "Thursday"});
  {
    Core& core = service.core();
    std::lock_guard<std::mutex> lock(core.mu);
    if (StoredPoll* p = core.state.FindPoll(poll)) {
      // Options count from zero, so options(1) is "Wednesday". A vote is stored under the voter's
      // user id and holds option ids, not positions.
      p->votes[alan] = {p->base.options(1).id()};
      p->votes[katherine] = {p->base.options(1).id()};
    }
  }
  step(minutes(4));
  service.AddMessage(launch, ada, "Voted! Wednesday works for me too.");
  step(minutes(30));
  service.AddMessage(launch, alan, "Wednesday it is, unless the poll changes by Friday.");

  step(seconds(3 * 3600));
  std::string direct = service.AddChat({"", 2, grace, {ada}, ""});
  // Speakers are the same indexes into `people` as in the design review: 1 is `grace`, 0 is `ada`.
  const Line direct_lines[] = {
      {1, "Hi Ada, do you have a minute later today?"},
      {0, "Sure, after 4?"},
      {1, "Perfect. I want to show you the new thread panel."},
      {1, "Also: try sending me a message here, I answer quickly."},
  };
  for (const Line& line : direct_lines) {
    step(minutes(2));
    service.AddMessage(direct, ids[line.speaker], line.text);
  }

  // The rest of the history: a few unread messages for Ada in the review.
  step(minutes(20));
  service.AddMessage(review, katherine, "The composer decisions are pinned, please have a look.");
  step(minutes(1));
  service.AddMessage(review, alan, "@ada could you double-check the notification texts?");

  // Feeds that post into the design review, one of them paused, and topics
  // for Ada: one suggested from the launch day, one she watches with an
  // update from the directory's articles.
  {
    // One message object serves both feeds. The second round sets all four fields again, so
    // nothing of the first feed carries over; a field added to the first has to be reset for the
    // second.
    api::v1::RssFeed feed;
    feed.set_feed_url("https://grid.example.net/feed.xml");
    feed.set_title("Grid Systems");
    feed.set_description("Layout and typography.");
    feed.set_is_active(true);
    service.AddChatFeed(review, feed);
    feed.set_feed_url("https://colour.example.net/feed.xml");
    feed.set_title("Colour Theory");
    feed.set_description("Palettes, contrast and accessibility.");
    feed.set_is_active(false);
    service.AddChatFeed(review, feed);

    api::v1::TopicDiscoveryCard suggested;
    suggested.set_key("beta-launch-day");
    // The card refers to its conversation by ChatNumberOf(), not by the string id that AddChat
    // returned.
    suggested.set_source_chat_id(LocalService::ChatNumberOf(launch));
    suggested.set_source_message_id(launch_question);
    suggested.set_title("Beta launch day");
    suggested.set_summary(
        "The team is choosing a midweek day for the beta, when support is fully staffed.");
    suggested.set_next_question("What else has to be ready before launch day?");
    suggested.set_state("candidate");
    service.AddTopicCard(ada, suggested);

    api::v1::TopicDiscoveryCard watched;
    watched.set_key("unread-badge-colour");
    watched.set_watch_id("5f0c2a1e-7d3b-4c8e-9a61-2b4d6f8e0a13");
    watched.set_source_chat_id(LocalService::ChatNumberOf(review));
    watched.set_source_message_id(badge_question);
    watched.set_title("Unread badge colour");
    watched.set_summary(
        "Blue reads better than red on the dark theme; the tokens file gets the change.");
    watched.set_next_question("Does the blue badge keep enough contrast in the light theme?");
    watched.set_state("watching");
    // The update lives inside `watched`, as its source does inside the update, so both are filled
    // in through these pointers before the card is handed to AddTopicCard.
    api::v1::TopicDiscoveryUpdate* update = watched.add_updates();
    update->set_id("update-1");
    update->set_summary(
        "Two design blogs compare badge colours for contrast and colour blindness.");
    update->set_next_question("Which contrast ratio should badges meet?");
    {
      // Only the clock reading needs `mu`; the scope releases it before AddTopicCard. The check is
      // dated at the end of the seeded history, not at the present.
      std::lock_guard<std::mutex> lock(service.core().mu);
      SetTimestamp(update->mutable_checked_at(), service.core().state.Now());
    }
    api::v1::TopicDiscoverySource* source = update->add_sources();
    source->set_feed_item_id(9003);
    source->set_title("Colour Theory: badges that stay readable");
    source->set_url("https://colour.example.net/articles/badges");
    service.AddTopicCard(ada, watched);
  }

  // Undoes the sum of all steps. They add up to -2160 + 646 = -1514 minutes, so the clock jumps
  // forward by 25 hours 14 minutes, and that is how old the newest seeded message then is.
  service.AdvanceClock(-elapsed);

  info.login = people[0].email;
  info.username = people[0].username;
  info.password = password;
  info.user_id = ada;
  // `grace` is the account that DemoParticipant plays, and the design review is where it posts
  // unprompted. She belongs to the direct conversation too, but not to the launch planning.
  info.participant_id = grace;
  info.busy_chat_id = review;
  return info;
}

// Does not start the thread. `service` is a plain pointer that the thread uses until Stop()
// returns, so the service has to outlive this object.
DemoParticipant::DemoParticipant(LocalService* service, DemoInfo info,
                                 std::chrono::seconds unprompted_every)
    : service_(service), info_(std::move(info)), unprompted_every_(unprompted_every) {}

// Joining here is required: destroying a std::thread that is still joinable terminates the
// program.
DemoParticipant::~DemoParticipant() { Stop(); }

// Call it once. Assigning over a running thread terminates the program, and `stop_` is not
// cleared, so a thread started after Stop() leaves at its first Sleep.
void DemoParticipant::Start() {
  thread_ = std::thread([this] { Run(); });
}

// Setting the flag under `mu_` keeps Sleep from missing the wakeup between its check and its wait.
// Calling it again, or without Start(), is harmless because joinable() is then false. It must not
// run on the participant's own thread, which cannot join itself.
void DemoParticipant::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Returns true when the full time has passed and false once Stop() was called, at once if that
// came earlier. Callers treat false as the order to leave Run.
bool DemoParticipant::Sleep(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stop_; });
}

void DemoParticipant::Run() {
  const int64_t me = info_.participant_id;
  int64_t last_seq = 0;
  // Starting from the highest sequence already present keeps the participant from answering the
  // seeded history.
  for (const auto& e : service_->Events(me)) last_seq = std::max(last_seq, e.sequence_id());
  auto started = std::chrono::steady_clock::now();
  auto next_unprompted = started + unprompted_every_;
  int actions = 0;
  size_t answer = 0, unprompted = 0;
  struct Reply {
    std::string chat_id;
    int64_t parent_id;  // 0: a message in the conversation
  };
  // The limits are checked between rounds only. A round can post three answers, so one that starts
  // at kMaxActions - 1 ends at kMaxActions + 2.
  while (actions < kMaxActions && std::chrono::steady_clock::now() - started < kMaxRunTime) {
    if (!Sleep(std::chrono::seconds(1))) return;
    std::vector<Reply> todo;
    for (const auto& e : service_->Events(me)) {
      // Events() is read from the start in each round, and this skips what earlier rounds handled.
      // It relies on ascending sequence ids: an event listed after a higher one would be passed
      // over.
      if (e.sequence_id() <= last_seq) continue;
      last_seq = e.sequence_id();
      // Skipping its own messages keeps the participant from answering itself forever.
      if (e.has_new_message_event() && e.new_message_event().sender_id() != me) {
        todo.push_back({e.new_message_event().chat_id(), 0});
      } else if (e.has_thread_reply_event() &&
                 e.thread_reply_event().type() == api::v1::THREAD_REPLY_CREATED &&
                 e.thread_reply_event().user_id() != me &&
                 e.thread_reply_event().notify_on_reply()) {
        // Answers go to the parent message, so they land in the same thread. Only newly created
        // replies by others that are marked to notify get here.
        todo.push_back(
            {e.thread_reply_event().chat_id(), e.thread_reply_event().parent_message_id()});
      }
    }
    // A burst of messages gets one answer per conversation, at most three.
    std::vector<Reply> answers;
    // Five messages in one conversation and two replies in one of its threads make two answers,
    // since the parent id is compared too. Targets beyond the third are dropped for good, as
    // last_seq has already moved past them.
    for (const Reply& r : todo) {
      bool seen = std::any_of(answers.begin(), answers.end(), [&](const Reply& a) {
        return a.chat_id == r.chat_id && a.parent_id == r.parent_id;
      });
      if (!seen && answers.size() < 3) answers.push_back(r);
    }
    for (const Reply& r : answers) {
      service_->Typing(r.chat_id, me);
      // The pause lets the typing notice show before the text arrives. A stop during it leaves the
      // answer unsent.
      if (!Sleep(std::chrono::milliseconds(1800))) return;
      const char* text = kAnswers[answer++ % std::size(kAnswers)];
      if (r.parent_id > 0) {
        service_->AddThreadReply(r.chat_id, r.parent_id, me, text);
      } else {
        service_->AddMessage(r.chat_id, me, text);
      }
      ++actions;
    }
    // An unprompted post that falls due in a round with answers waits for the first round without
    // any.
    if (answers.empty() && std::chrono::steady_clock::now() >= next_unprompted) {
      service_->Typing(info_.busy_chat_id, me);
      if (!Sleep(std::chrono::seconds(2))) return;
      service_->AddMessage(info_.busy_chat_id, me,
                           kUnprompted[unprompted++ % std::size(kUnprompted)]);
      ++actions;
      // Counted from this post, not from the time it was due, so a late one does not cause several
      // in a row.
      next_unprompted = std::chrono::steady_clock::now() + unprompted_every_;
    }
  }
}

}  // namespace corva::localservice
