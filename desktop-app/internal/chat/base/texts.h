// Every text that the backend shows the user, in one place, by area. The
// page compares some of them exactly, so they never change by accident:
// edit a text here and nowhere else.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_TEXTS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_TEXTS_H_

#include <string_view>

namespace chat::texts {

// ---- Session core and the authenticated call path ----
inline constexpr std::string_view kSignIn = "Sign in to continue";
// The constants here are views of string literals, which live as long as the program, so a caller
// may keep one without copying it. Texts that differ by a single word are still different to a
// page that compares them whole, so choose by the exact constant and not by a similar sentence.
inline constexpr std::string_view kTimedOut = "Request timed out. Try again";
// kGoogleUnreachable has the same wording with another name in it. The name is the one thing that
// tells the user which side could not be reached.
inline constexpr std::string_view kUnreachable = "Can't reach Corvamesh. Check your connection";
inline constexpr std::string_view kSomethingWrong = "Something went wrong. Try again";
// Three texts end in "Sign in again" after a session has gone: this one, kSavedSessionExpired for
// a saved account and kVerificationEnded for an e-mail verification. They are not interchangeable
// where the page compares the full text.
inline constexpr std::string_view kSessionExpired = "Your session expired. Sign in again";
// This asks for a new sign-in, while kVerifyToContinue asks for the verification alone and
// kSavedAccountNeedsVerification speaks of a saved account.
inline constexpr std::string_view kEmailNeedsVerification =
    "Your email needs verification. Sign in again to verify it";
// One text for two kinds of bad number, so it does not tell which was refused.
// kInvalidThreadCursor and kInvalidPageCursor are the narrower forms.
inline constexpr std::string_view kInvalidNumber = "Invalid identifier or page cursor";
// Tells a missing channel apart from a missing session: with a null channel, authenticated
// operations give kSignIn instead, so that text alone does not prove that a connection exists.
inline constexpr std::string_view kNoConnection = "API connection unavailable";
// The name of a saved account that has neither a name nor a user name:
// this, then the account's id.
inline constexpr std::string_view kAccountPrefix = "Account ";

// ---- Sign-in sentinels that the sign-in filter lets through ----
inline constexpr std::string_view kVerifyWithPassword =
    "Sign in with your password to verify your email";
inline constexpr std::string_view kVerificationBusy = "Email verification is already in progress";
inline constexpr std::string_view kVerificationEnded =
    "Your verification session ended. Sign in again";
inline constexpr std::string_view kAlreadyVerified =
    "Your email is already verified. Sign in again";

// ---- Sign-in, sign-up, e-mail verification and passwords ----
inline constexpr std::string_view kEnterCredentials = "Enter your email or username and password";
inline constexpr std::string_view kEnterSignUpFields =
    "Enter your email, username and display name";
// The 8 is plain text, not built from a constant, and kResetInvalid repeats it. A new minimum
// length must be written in both.
inline constexpr std::string_view kPasswordTooShort = "Use a password with at least 8 characters";
inline constexpr std::string_view kEnterVerificationCode =
    "Enter the verification code from your email";
inline constexpr std::string_view kEnterEmail = "Enter your email address";
inline constexpr std::string_view kEnterResetCode = "Enter the reset code from your email";
inline constexpr std::string_view kEnterCurrentPassword = "Enter your current password";
// Names both fields and does not say which was wrong, so the text by itself does not tell whether
// the account exists.
inline constexpr std::string_view kIncorrectCredentials = "Incorrect email or password";
// Gives no next step, unlike kSignUpIncomplete and kMayBeVerified, which send the user to sign in
// instead of repeating the step.
inline constexpr std::string_view kSignInIncomplete = "Sign-in response was incomplete";
// Adjacent literals are joined with nothing between them. The space that ends the first piece is
// part of the text; without it the sentence would end in "sign inagain".
inline constexpr std::string_view kNoInAppVerification =
    "This server does not support in-app email verification. Use password reset, then sign in "
    "again";
inline constexpr std::string_view kVerifyToContinue = "Verify your email to continue";
inline constexpr std::string_view kCheckSignUpFields =
    "Check your email, username, password and invite code";
inline constexpr std::string_view kAlreadyInUse = "That email or username is already in use";
inline constexpr std::string_view kSignUpRefused =
    "Sign-up is not available with those details. Check your invite code";
inline constexpr std::string_view kSignUpIncomplete =
    "Sign-up response was incomplete. Sign in again";
inline constexpr std::string_view kGoogleNoAccount =
    "No Corvamesh account uses this Google account yet. Sign up in the mobile app first";
inline constexpr std::string_view kGoogleEmailUnverified =
    "Google did not share a verified email for this account";
inline constexpr std::string_view kGoogleRejected = "Google sign-in was rejected. Try again";
inline constexpr std::string_view kCodeInvalid =
    "That verification code is invalid or expired. Check it or request a new code";
inline constexpr std::string_view kTooManyAttempts =
    "Too many attempts. Wait a moment and try again";
// Says "may be" because an incomplete response leaves the outcome open: the verification can have
// taken effect although the answer could not be used.
inline constexpr std::string_view kMayBeVerified =
    "Your email may be verified, but the sign-in response was incomplete. Sign in again";
inline constexpr std::string_view kResendTooSoon = "Wait a minute before requesting another code";
inline constexpr std::string_view kEmailNotSent = "The email couldn't be sent. Try again";
inline constexpr std::string_view kResetInvalid =
    "That reset code or password is invalid. Request a new email and use at least 8 characters";
// Reports a half success. The sign-out itself is done and what remains is the saved session in the
// keychain, so this must not be worded or handled as a failed sign-out.
inline constexpr std::string_view kSignOutKeychain =
    "Signed out, but the saved session could not be removed from the keychain";

// ---- Saved accounts ----
inline constexpr std::string_view kSavedAccountsUnreadable =
    "Could not read saved accounts from the keychain";
// Belongs to switching accounts; kForgetNeedsKeychain states the same need for saved accounts in
// general.
inline constexpr std::string_view kSwitchNeedsKeychain =
    "Saved account switching requires the OS keychain";
// Broader than kSavedAccountsUnreadable, which names the saved accounts as the thing that could
// not be read.
inline constexpr std::string_view kKeychainUnreadable = "Could not read the keychain";
inline constexpr std::string_view kAccountNotSaved = "This account is not saved. Sign in again";
inline constexpr std::string_view kSavedSessionExpired =
    "This saved session expired. Sign in again";
inline constexpr std::string_view kSavedAccountNeedsVerification =
    "This account needs email verification. Sign in to verify it";
inline constexpr std::string_view kAccountResponseIncomplete =
    "Account response was incomplete. Sign in again";
inline constexpr std::string_view kForgetNeedsKeychain = "Saved accounts require the OS keychain";
// States an order for the user: the active account is signed out first and removed after that.
inline constexpr std::string_view kSignOutFirst =
    "Sign out of the active account before removing it";
inline constexpr std::string_view kForgetFailed = "Could not remove this account from the keychain";

// ---- Google browser sign-in ----
inline constexpr std::string_view kGoogleUnavailable =
    "Google sign-in is unavailable in this build";
inline constexpr std::string_view kGoogleCallbackFailed =
    "Couldn't start local Google sign-in callback";
inline constexpr std::string_view kGoogleBrowserFailed =
    "Couldn't open your browser for Google sign-in";
// Google sign-in has separate texts for running out of time, being cancelled and not completing.
// The first and the last ask for another try; the cancelled one does not.
inline constexpr std::string_view kGoogleTimedOut = "Google sign-in timed out. Try again";
inline constexpr std::string_view kGoogleCancelled = "Google sign-in was cancelled";
inline constexpr std::string_view kGoogleIncomplete = "Google sign-in didn't complete. Try again";
inline constexpr std::string_view kGoogleUnreachable = "Can't reach Google. Check your connection";

// ---- Live stream, conversations and threads ----
inline constexpr std::string_view kSelectConversation = "Select a conversation";
// The limit counts UTF-8 bytes, not characters: 40000 ASCII letters fit, but only 20000 letters of
// two bytes each, such as "é". kEnterReply, kEnterEditText and kMessageTooLong carry the same
// number as plain text, so a new limit means editing all four.
inline constexpr std::string_view kEnterMessage = "Enter a message (up to 40000 UTF-8 bytes)";
inline constexpr std::string_view kInvalidMessage = "Invalid message";
inline constexpr std::string_view kSelectThread = "Select a thread";
inline constexpr std::string_view kInvalidThreadCursor = "Invalid thread cursor";
// For a message that is gone in general; kNoLongerEditable is the variant that speaks of editing
// and history.
inline constexpr std::string_view kMessageUnavailable = "This message is no longer available";
inline constexpr std::string_view kEnterReply = "Enter a reply (up to 40000 UTF-8 bytes)";
// Says first that the reply was sent, because trying again could post it twice.
// kFilesReplyIncomplete, kFilesMessageIncomplete and kPollIncomplete follow the same pattern and
// also tell the user where to check.
inline constexpr std::string_view kReplyIncomplete = "Reply sent, but the response was incomplete";
inline constexpr std::string_view kInvalidThread = "Invalid thread";
inline constexpr std::string_view kInvalidReply = "Invalid reply";
// The sender of a live thread reply that came without a user name.
inline constexpr std::string_view kSomeone = "Someone";

// ---- Desktop notifications of new messages ----
// A thread reply's title: the sender's name, then this.
inline constexpr std::string_view kRepliedInThread = " replied in a thread";
// The body of a notification whose message has no preview.
inline constexpr std::string_view kNewMessage = "New message";

// ---- Workspace: people, activity, conversation management, discovery ----
inline constexpr std::string_view kEnterNameAndBio =
    "Enter a name and a bio of at most 500 characters";
inline constexpr std::string_view kInvalidResourceFilter = "Invalid resource filter";
inline constexpr std::string_view kEnterTitleAndPeople = "Enter a title and select up to 49 people";
inline constexpr std::string_view kEnterTitle = "Enter a title";
inline constexpr std::string_view kSelectMemberOrManager = "Select member or manager";
inline constexpr std::string_view kInvalidBotPage = "Invalid bot page";
inline constexpr std::string_view kConversationUnavailable = "Conversation unavailable";
inline constexpr std::string_view kChooseLanguages = "Choose up to 10 languages";
inline constexpr std::string_view kInvalidLanguage = "Invalid language";
// The length is exact, not an upper bound: by this text a code of 11 or 13 characters is as wrong
// as an empty one.
inline constexpr std::string_view kEnterInviteCode =
    "Enter the exact 12-character chat invitation code";
// Sets only an upper bound on the text, so a reason without details agrees with it.
// kSelectBugCategory differs by asking for at least 1 character.
inline constexpr std::string_view kSelectReportReason =
    "Select a report reason and use at most 2000 characters";

// ---- Workspace: invitations, moderation, reports, bug reports, devices ----
inline constexpr std::string_view kCheckInvite = "Check invite name and maximum uses";
inline constexpr std::string_view kFutureExpiry = "Choose a future expiration time";
inline constexpr std::string_view kInvalidInviteAction = "Invalid invite action";
inline constexpr std::string_view kInvalidModeration = "Invalid moderation action";
// The range is written with an en dash (U+2013).
inline constexpr std::string_view kSelectBugCategory =
    "Select a category and enter 1\u20135000 characters";
inline constexpr std::string_view kInvalidDevice = "Invalid device";

// ---- Workspace: bookmarks ----
inline constexpr std::string_view kInvalidPageCursor = "Invalid page cursor";
inline constexpr std::string_view kInvalidBookmarkAction = "Invalid bookmark action";
// Shared by notes and tags, and gives neither the limit nor which of the two went over it.
inline constexpr std::string_view kBookmarkLimits = "Notes or tags exceed the supported limit";
inline constexpr std::string_view kCheckPageURL = "Check the page URL and selected text";

// ---- Workspace: discovery feed and comments ----
inline constexpr std::string_view kInvalidArticleAction = "Invalid article action";
inline constexpr std::string_view kTooManyPreferences = "Too many discovery preferences";
// The range is written with an en dash (U+2013).
inline constexpr std::string_view kWriteComment = "Write a comment of 1\u20132000 characters";
inline constexpr std::string_view kInvalidReceipt = "Invalid comment receipt";

// ---- Workspace: feed directory, conversation RSS feeds, topic watches ----
inline constexpr std::string_view kEnterFeedURL = "Enter an HTTPS feed URL";
inline constexpr std::string_view kFeedChatUnavailable = "The feed conversation is unavailable";
inline constexpr std::string_view kInvalidRequest = "Invalid request";
inline constexpr std::string_view kInvalidSource = "Invalid source";
inline constexpr std::string_view kInvalidWatch = "Invalid watch";
inline constexpr std::string_view kInvalidState = "Invalid state";
inline constexpr std::string_view kTopicUnavailable = "Topic unavailable";

// ---- Attachments and uploads ----
inline constexpr std::string_view kInvalidFilename = "Invalid filename";
// The two size texts differ at the edge as well as in the number: "up to 20 MB" includes 20 MB
// itself, while "below 50 MB" in kZipUploadSize leaves 50 MB out. Both rule out an empty file.
inline constexpr std::string_view kUploadSize = "Choose a non-empty file up to 20 MB";
inline constexpr std::string_view kZipUploadSize = "Choose a non-empty ZIP below 50 MB";
inline constexpr std::string_view kInvalidFileType = "Invalid file type";
inline constexpr std::string_view kUnsupportedDestination = "Unsupported upload destination";
inline constexpr std::string_view kUploadIncomplete = "Upload response was incomplete";
inline constexpr std::string_view kUploadUnprepared = "Unable to prepare upload";
inline constexpr std::string_view kUploadHeaders = "Upload response contained unsupported headers";
inline constexpr std::string_view kUploadNotCompleted =
    "Upload did not complete. Check your connection";
inline constexpr std::string_view kUploadRejected = "Upload was rejected. Try again";
inline constexpr std::string_view kMessageTooLong = "Message content exceeds 40000 UTF-8 bytes";
// Either part is enough by this wording: text without files, or files without text.
inline constexpr std::string_view kEnterTextOrFiles = "Enter text or attach up to 10 files";
inline constexpr std::string_view kDuplicateAttachment = "Duplicate attachment";
inline constexpr std::string_view kFilesReplyIncomplete =
    "Reply accepted but response incomplete. Check the thread";
inline constexpr std::string_view kFilesMessageIncomplete =
    "Message accepted but response incomplete. Check the conversation";

// ---- Message operations and polls ----
inline constexpr std::string_view kInvalidRevision = "Invalid revision";
inline constexpr std::string_view kEnterEditText = "Enter text (up to 40000 UTF-8 bytes)";
inline constexpr std::string_view kNoLongerEditable =
    "This message is no longer available for editing or history";
// Here the message is known to have changed, so the user is sent to the latest version.
// kSaveUnconfirmed is for an unknown outcome, where the save may have gone through and a blind
// retry could repeat it.
inline constexpr std::string_view kMessageChanged =
    "Message changed. Review the latest version before saving";
inline constexpr std::string_view kSaveUnconfirmed =
    "Save could not be confirmed. Reload before retrying";
inline constexpr std::string_view kChooseReaction = "Choose a reaction";
// Counted in characters, unlike the 40000-byte limits of the message texts.
inline constexpr std::string_view kEnterSearch = "Enter a search up to 200 characters";
// The ranges are written with en dashes (U+2013).
inline constexpr std::string_view kChoosePolish =
    "Choose a style and a draft of 1\u20134000 characters";
inline constexpr std::string_view kNoSuggestion =
    "No usable suggestion was returned. Keep your original draft";
// The 10 matches the upper end of the option range in kPollRange; the two are separate literals,
// so keep them in step.
inline constexpr std::string_view kChooseOptions = "Choose up to 10 options";
inline constexpr std::string_view kDuplicatePollOption = "Duplicate poll option";
inline constexpr std::string_view kPollUnavailable = "Poll unavailable";
inline constexpr std::string_view kPollRange =
    "Use a question, 2\u201310 options and a duration of 1\u2013168 hours";
inline constexpr std::string_view kPollOptionLength =
    "Each poll option must be 1\u2013100 characters";
inline constexpr std::string_view kPollIncomplete =
    "Poll accepted but response incomplete. Check the conversation";

// ---- Account security ----
inline constexpr std::string_view kUnsupportedProvider = "Unsupported account provider";
inline constexpr std::string_view kUnexpectedSecurityTarget = "Unexpected account security target";
inline constexpr std::string_view kUnknownSecurityAction = "Unknown account security action";

// ---- Personal AI bots and the bots HTTPS API ----
// These reach the page unchanged (they do not pass through `Safe`).
inline constexpr std::string_view kPersonalUnavailable =
    "Personal AI bots are unavailable in this build";
// The outcome is unknown, not failed: the change may already be in place, which is why the user is
// told to refresh before trying again.
inline constexpr std::string_view kPersonalUnconfirmed =
    "Corvamesh didn't confirm this change. Refresh to check before trying again";
inline constexpr std::string_view kPersonalUnreadable =
    "Personal AI bot details could not be read. Try again";
inline constexpr std::string_view kPersonalPrepare = "Unable to prepare the request";
inline constexpr std::string_view kPersonalTooLarge =
    "The request is too large. Shorten the instructions";
// Differs from kTooManyAttempts in one word, "requests" for "attempts".
inline constexpr std::string_view kPersonalTooMany =
    "Too many requests. Wait a moment and try again";
// Three texts say that personal bots cannot be used, each for its own cause: kPersonalUnavailable
// for the build, this one for the server and kPersonalAccessNotApproved for the user's access.
inline constexpr std::string_view kPersonalNotOnServer =
    "Personal AI bots aren't available on this server yet";
inline constexpr std::string_view kPersonalAccessNotApproved =
    "Personal AI bots need an approved access request";
inline constexpr std::string_view kPersonalEnterReason = "Enter a reason (up to 1000 characters)";
// Not the same text as kInvalidRevision, which leaves out the word "configuration".
inline constexpr std::string_view kPersonalInvalidRevision = "Invalid configuration revision";
inline constexpr std::string_view kPersonalChooseProvider = "Choose a supported provider";
inline constexpr std::string_view kPersonalModelLength = "Model must be 128 characters or fewer";
// This limit and those of kPersonalEnterReason and kPersonalModelLength are worded in characters,
// so they do not compare directly with the byte limits of the message texts.
inline constexpr std::string_view kPersonalInstructionsLength =
    "Instructions must be 16000 characters or fewer";
inline constexpr std::string_view kPersonalUnsupportedAction = "Unsupported personal bot action";

// ---- Managed agents and the agent connector ----
inline constexpr std::string_view kAgentUnsupportedOperation = "Unsupported agent operation";
inline constexpr std::string_view kAgentInvalidRequest = "Invalid agent request";
// "Action", "operation" and "connection action" are three separate texts in this group, and
// kPersonalUnsupportedAction is a fourth for personal bots.
inline constexpr std::string_view kAgentUnsupportedAction = "Unsupported agent action";
inline constexpr std::string_view kAgentConnectorUnverified =
    "This agent connector has not been verified";
inline constexpr std::string_view kAgentUnsupportedConnectionAction =
    "Unsupported connection action";
// An unknown outcome again, with a warning that a plain retry does not bring back lost
// credentials. The space after "require" joins the two pieces of the sentence.
inline constexpr std::string_view kAgentConnectionUnconfirmed =
    "Connection was not confirmed. Refresh status before trying again; lost credentials require "
    "rotation";
// Here a response did come but could not be verified, whereas kAgentConnectionUnconfirmed means
// that no confirmation was had.
inline constexpr std::string_view kAgentConnectionUnverified =
    "Connection response could not be verified";

}  // namespace chat::texts

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_BASE_TEXTS_H_
