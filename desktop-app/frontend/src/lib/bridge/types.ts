// Records that cross the bridge, with the JSON keys the backend writes.
// Identifiers, cursors and revisions are decimal or opaque text; times are
// RFC 3339 text (empty when absent). The keys of each record, in order, are
// listed in desktop-app/page_records.json: types.test.ts holds this file to
// that list, and desktop_page_records_test the backend's writers.

/** The signed-in user. */
export interface Profile {
  userId: string;
  name: string;
  username: string;
  email: string;
  avatar: string;
}

/**
 * A saved account whose sign-in the service refused at start-up or on a
 * switch: the sign-in screen names it and fills in its identifier (the
 * e-mail address, or the user name when none is known).
 */
export interface LapsedAccount {
  userId: string;
  name: string;
  identifier: string;
}

/** A conversation. */
export interface Chat {
  id: string;
  title: string;
  avatar: string;
  preview: string;
  previewSender: string;
  lastAt: string;
  unread: number;
  muted: boolean;
  pinned: boolean;
}

export interface ChatPage {
  chats: Chat[];
  nextOffset: number;
}

export interface EmojiReaction {
  emoji: string;
  count: number;
  mine: boolean;
}

/** Thread summary of a root message. */
export interface ThreadInfo {
  replies: number;
  lastReplyAt: string;
  botStatus: string;
}

export interface Attachment {
  id: string;
  name: string;
  mime: string;
  kind: string;
  url: string;
  thumbnail: string;
  size: string;
}

export interface LinkPreview {
  url: string;
  title: string;
  description: string;
  image: string;
  siteName: string;
  imageRatio: number;
}

/** A message or a thread reply. */
export interface Message {
  id: string;
  chatId: string;
  senderId: string;
  senderKind: string;
  senderName: string;
  senderSubname: string;
  avatar: string;
  content: string;
  editRevision?: string;
  editedAt?: string;
  editable?: boolean;
  contentType: string;
  createdAt: string;
  mine: boolean;
  system: boolean;
  deleted: boolean;
  attachments: number;
  files: Attachment[];
  previews: LinkPreview[];
  reactions: EmojiReaction[];
  pollId: string;
  thread: ThreadInfo | null;
}

export interface MessagePage {
  messages: Message[];
  hasMore: boolean;
}

export interface ThreadPage {
  replies: Message[];
  hasMore: boolean;
  total: number;
  nextCursor: string;
}

export interface MessageEdit {
  revision: string;
  content: string;
  editedAt: string;
}

export interface MessageEditPage {
  edits: MessageEdit[];
  hasMore: boolean;
}

export interface MessageSearchPage {
  messages: Message[];
  next: string;
}

export interface DesktopPollOption {
  id: string;
  text: string;
  count: number;
  selected: boolean;
}

export interface DesktopPoll {
  id: string;
  chatId: string;
  messageId: string;
  question: string;
  multiple: boolean;
  anonymous: boolean;
  resultsVisible: boolean;
  canVote: boolean;
  canClose: boolean;
  closed: boolean;
  expiresAt: string;
  options: DesktopPollOption[];
}

export interface DesktopSession {
  id: string;
  name: string;
  platform: string;
  lastUsed: string;
  current: boolean;
}

export interface DesktopLinkedAccount {
  provider: string;
  email: string;
  linkedAt: string;
}

export interface DesktopDeletion {
  pending: boolean;
  status: string;
  scheduledAt: string;
}

/** The generic row of the list operations. */
export interface WorkspaceRow {
  id: string;
  title: string;
  detail: string;
  avatar: string;
  chatId: string;
  messageId: string;
  threadId: string;
  userId: string;
  username: string;
  url: string;
  read: boolean;
  following: boolean;
  active: boolean;
  role: number;
}

export interface WorkspacePage {
  rows: WorkspaceRow[];
  next: string;
  hasMore: boolean;
}

/**
 * A saved account of the account switcher. `read` marks the account signed in now; a `lapsed`
 * account's sign-in was refused, so only who it is was kept, and `identifier` is the address its
 * sign-in form is filled with.
 */
export interface SavedAccountRow extends WorkspaceRow {
  lapsed: boolean;
  identifier: string;
}

/** The account switcher's one page. */
export interface SavedAccountPage {
  rows: SavedAccountRow[];
  next: string;
  hasMore: boolean;
}

/** The signed-in user's own profile; `profile.userId` is empty for 0. */
export interface WorkspaceProfile {
  profile: Profile;
  bio: string;
  discoverable: boolean;
}

/** One conversation with the signed-in user's rights in it. */
export interface WorkspaceChatDetails {
  chat: Chat;
  description: string;
  editMetadata: boolean;
  manageIntegrations: boolean;
  manageInvites: boolean;
  manageRoles: boolean;
  moderateMembers: boolean;
  deleteChat: boolean;
}

/** One saved message or web page of the bookmark library. */
export interface DesktopBookmark {
  id: string;
  title: string;
  content: string;
  url: string;
  chatId: string;
  messageId: string;
  notes: string;
  tags: string[];
  orphaned: boolean;
}

export interface DesktopBookmarkPage {
  bookmarks: DesktopBookmark[];
  next: string;
}

/** One card of the discovery feed: the article and the user's participation. */
export interface DesktopArticle {
  id: string;
  title: string;
  summary: string;
  url: string;
  image: string;
  reason: string;
  publishedAt: string;
  likes: number;
  comments: number;
  liked: boolean;
  saved: boolean;
  hidden: boolean;
  moreLikeThis: boolean;
}

export interface DesktopArticlePage {
  articles: DesktopArticle[];
  next: string;
  languages: string[];
  restart: boolean;
}

export interface DesktopArticleComment {
  id: string;
  articleId: string;
  author: string;
  body: string;
  createdAt: string;
  canDelete: boolean;
}

export interface DesktopCommentPage {
  comments: DesktopArticleComment[];
  next: string;
}

export interface PersonalBotAccess {
  status: string;
  revision: number;
  reason: string;
  decisionReason: string;
  maxBots: number;
  updatedAt: string;
}

export interface PersonalBotProvider {
  id: string;
  name: string;
  available: boolean;
  unavailableReason: string;
}

/** A personal AI configuration on one of the user's bots. */
export interface PersonalBot {
  botId: string;
  name: string;
  provider: string;
  model: string;
  instructions: string;
  revision: number;
  status: string;
  statusReason: string;
  updatedAt: string;
}

export interface PersonalBotState {
  access: PersonalBotAccess;
  providers: PersonalBotProvider[];
  bots: PersonalBot[];
}

/** One explicit run of a personal AI bot (the bots API's own keys). */
export interface PersonalBotRun {
  id: string;
  bot_id: string;
  chat_id: string;
  message_id: string;
  state: string;
  active: boolean;
  reply_id?: string;
}

/** A provider of managed agents (the service's own keys). */
export interface ManagedProvider {
  id: string;
  name: string;
  configuration_available: boolean;
  connection_available: boolean;
}

export interface ManagedConnection {
  id: string;
  provider: string;
  name: string;
  instructions: string;
  allowed_chat_ids: string[];
  revision: string;
  state: string;
  status_reason: string;
}

export interface ManagedAgentState {
  providers: ManagedProvider[] | null;
  connections: ManagedConnection[] | null;
  connection: ManagedConnection | null;
}

/** The agent connector of one bot; the two credentials only right after a reconnect or rotation. */
export interface AgentConnection {
  botId: string;
  ownerId: string;
  enabled: boolean;
  lastSeenAt: string | null;
  queueDepth: number;
  transportToken: string;
  mcpToken: string;
  setup: string;
}

export interface TopicSource {
  itemId: string;
  title: string;
  url: string;
}

export interface TopicUpdate {
  id: string;
  summary: string;
  question: string;
  checkedAt: string;
  sources: TopicSource[];
}

export interface TopicCard {
  key: string;
  watchId: string;
  chatId: string;
  rootId: string;
  replyId: string;
  title: string;
  summary: string;
  question: string;
  state: string;
  notify: boolean;
  updates: TopicUpdate[];
}

export interface TopicPage {
  enabled: boolean;
  cards: TopicCard[];
}

export interface TopicCheck {
  card: TopicCard;
  queued: boolean;
}

export interface DesktopDiscoveryPreferences {
  categories: string[];
  languages: string[];
  hiddenSources: string[];
  interests: WorkspaceRow[];
  completed: boolean;
}

/** The update state shown by the update card. */
export interface UpdateStatus {
  state: 'disabled' | 'idle' | 'checking' | 'downloading' | 'verifying' | 'ready' | 'error';
  version: string;
  currentVersion: string;
  message: string;
  downloaded: number;
  total: number;
  /** How the last install ended when it did not succeed; only then present. */
  lastUpdate?: string;
}

// Event payloads.

export interface NewMessage {
  chatId: string;
  messageId: string;
  threadId: string;
  senderName: string;
  preview: string;
  mine: boolean;
  muted: boolean;
  /** The whole record, when the conversation is the one the page has open. */
  message?: Message;
}

export interface ChangedNotice {
  accessLost?: boolean;
  chatId: string;
  messageId: string;
  parentId: string;
}

export interface DeletedMessage {
  chatId: string;
  messageId: string;
}

export interface ThreadReplyNotice {
  chatId: string;
  parentId: string;
  replyId: string;
  deleted: boolean;
  count: number;
  senderName: string;
  preview: string;
  mine: boolean;
}

export interface ThreadContentNotice {
  chatId: string;
  parentId: string;
  replyId: string;
  content: string;
  status: string;
  sequence: string;
}

export interface Typing {
  chatId: string;
  userId: string;
  name: string;
  bot: boolean;
  active: boolean;
  status: string;
}

/** Payload of "chat:open". */
export interface OpenTarget {
  chatId: string;
  threadId: string;
}
