// Each tab's model and view by the tab's id.
import type { Component } from 'svelte';
import { TabModel } from '../tab';
import type { WorkspaceLists } from '../workspaceLists.svelte';
import { AboutTab } from './about.svelte';
import AboutView from './AboutTab.svelte';
import { BannedTab } from './banned';
import BannedView from './BannedTab.svelte';
import { BlockedTab } from './blocked';
import BlockedView from './BlockedTab.svelte';
import { BotsTab } from './bots.svelte';
import BotsView from './BotsTab.svelte';
import { BugsTab } from './bugs.svelte';
import BugsView from './BugsTab.svelte';
import { DevicesTab } from './devices';
import DevicesView from './DevicesTab.svelte';
import { FollowersTab } from './followers';
import FollowersView from './FollowersTab.svelte';
import { InvitesTab } from './invites.svelte';
import InvitesView from './InvitesTab.svelte';
import { MembersTab } from './members';
import MembersView from './MembersTab.svelte';
import { MentionsTab } from './mentions';
import MentionsView from './MentionsTab.svelte';
import { NotificationsTab } from './notifications';
import NotificationsView from './NotificationsTab.svelte';
import { PeopleTab } from './people.svelte';
import PeopleView from './PeopleTab.svelte';
import { PersonalInviteTab } from './personalInvite.svelte';
import PersonalInviteView from './PersonalInviteTab.svelte';
import { ProfileTab } from './profile.svelte';
import ProfileView from './ProfileTab.svelte';
import { ReportsTab } from './reports';
import ReportsView from './ReportsTab.svelte';
import { RssTab } from './rss.svelte';
import RssView from './RssTab.svelte';
import { SharedTab } from './shared.svelte';
import SharedView from './SharedTab.svelte';
import ListView from './ListTab.svelte';
import { ThreadsTab } from './threads';
import ThreadsView from './ThreadsTab.svelte';

type View = Component<{ ws: WorkspaceLists; model: TabModel }>;
type Entry = [new (ws: WorkspaceLists) => TabModel, View];

// Each view takes the model of its own tab: the pairing checks that they
// match, and viewOf hands a view only the model made by its own class.
function pair<M extends TabModel>(
  Model: new (ws: WorkspaceLists) => M,
  view: Component<{ ws: WorkspaceLists; model: M }>,
): Entry {
  return [Model, view as unknown as View];
}

const tabs: Record<string, Entry> = {
  mentions: pair(MentionsTab, MentionsView),
  threads: pair(ThreadsTab, ThreadsView),
  notifications: pair(NotificationsTab, NotificationsView),
  people: pair(PeopleTab, PeopleView),
  followers: pair(FollowersTab, FollowersView),
  blocked: pair(BlockedTab, BlockedView),
  chat: pair(AboutTab, AboutView),
  members: pair(MembersTab, MembersView),
  shared: pair(SharedTab, SharedView),
  invites: pair(InvitesTab, InvitesView),
  banned: pair(BannedTab, BannedView),
  rss: pair(RssTab, RssView),
  profile: pair(ProfileTab, ProfileView),
  bots: pair(BotsTab, BotsView),
  devices: pair(DevicesTab, DevicesView),
  bugs: pair(BugsTab, BugsView),
  reports: pair(ReportsTab, ReportsView),
  personalInvite: pair(PersonalInviteTab, PersonalInviteView),
};

/** The model of a tab; an unknown id gets an empty list. */
export function createTab(id: string, ws: WorkspaceLists): TabModel {
  const Model = tabs[id]?.[0] ?? TabModel;
  return new Model(ws);
}

/** The view of a tab's model; a plain list for an unknown tab. */
export function viewOf(model: TabModel): View {
  for (const [Model, View] of Object.values(tabs)) if (model.constructor === Model) return View;
  return ListView;
}
