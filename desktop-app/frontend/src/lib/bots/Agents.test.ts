import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import type { AgentConnection, ManagedConnection, ManagedAgentState } from '../bridge/types';
import { button } from '../messages/testing';
import AgentsSection from './AgentsSection.svelte';
import ConnectAgentDialog from './ConnectAgentDialog.svelte';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
});

afterEach(() => cleanup());

function conn(id: string, extra: Partial<ManagedConnection> = {}): ManagedConnection {
  return {
    id,
    provider: 'dots',
    name: `Agent ${id}`,
    instructions: '',
    allowed_chat_ids: ['c9'],
    revision: '2',
    state: 'ready',
    status_reason: 'setup_required',
    ...extra,
  };
}

function state(
  connections: ManagedConnection[] = [],
  connection: ManagedConnection | null = null,
): ManagedAgentState {
  return {
    providers: [
      { id: 'dots', name: 'dots', configuration_available: true, connection_available: false },
      { id: 'muse', name: 'Zizi', configuration_available: false, connection_available: false },
    ],
    connections,
    connection,
  };
}

describe('AgentsSection', () => {
  it('keeps the creation key across a failed create and takes a new one after success', async () => {
    render(AgentsSection, { props: { userId: '1', sessionKey: 1 } });
    await settle();
    expect(fake.next('ManagedAgents').args).toEqual(['1', 'list', '{}']);
    fake.next('ManagedAgents').resolve(state());
    await settle();
    expect(
      screen.getByText('No agents configured. Start here—there is no separate bot creation step.'),
    ).toBeTruthy();
    const save = button('Save preferences');
    await fireEvent.input(screen.getByRole('textbox', { name: 'Name' }), {
      target: { value: '   ' },
    });
    expect(save.disabled).toBe(true);
    await fireEvent.input(screen.getByRole('textbox', { name: 'Name' }), {
      target: { value: 'Helper' },
    });
    await fireEvent.submit(save.closest('form') as HTMLFormElement);
    const first = fake.next('ManagedAgents');
    const body = JSON.parse(first.args[2] as string);
    expect(Object.keys(body)).toEqual([
      'name',
      'instructions',
      'allowed_chat_ids',
      'provider',
      'idempotency_key',
    ]);
    expect(body.allowed_chat_ids).toEqual([]);
    first.reject('Corvamesh didn’t confirm this change');
    await settle();
    expect(screen.getByRole('status').textContent).toBe(
      'The change was not confirmed. Review the refreshed state before trying again.',
    );
    fake.next('ManagedAgents').resolve(state());
    await settle();
    await fireEvent.input(screen.getByRole('textbox', { name: 'Name' }), {
      target: { value: 'Helper 2' },
    });
    await fireEvent.submit(save.closest('form') as HTMLFormElement);
    const second = fake.next('ManagedAgents');
    expect(JSON.parse(second.args[2] as string).idempotency_key).toBe(body.idempotency_key);
    second.resolve(state([conn('a1')], conn('a1')));
    await settle();
    fake.next('ManagedAgents').resolve(state([conn('a1')]));
    await settle();
    await fireEvent.input(screen.getByRole('textbox', { name: 'Name' }), {
      target: { value: 'Third' },
    });
    await fireEvent.submit(save.closest('form') as HTMLFormElement);
    expect(JSON.parse(fake.next('ManagedAgents').args[2] as string).idempotency_key).not.toBe(
      body.idempotency_key,
    );
  });

  it('updates a selected connection with its own conversations and revision, and locks a revoked one', async () => {
    render(AgentsSection, { props: { userId: '1', sessionKey: 1 } });
    await settle();
    fake.next('ManagedAgents').resolve(state([conn('a1'), conn('a2', { state: 'revoked' })]));
    await settle();
    expect(screen.getByText('dots · ready · setup required', { exact: false })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: /Agent a1/ }));
    await fireEvent.submit(document.querySelector('form.editor') as HTMLFormElement);
    const body = JSON.parse(fake.next('ManagedAgents').args[2] as string);
    expect(body).toEqual({
      name: 'Agent a1',
      instructions: '',
      allowed_chat_ids: ['c9'],
      connection_id: 'a1',
      expected_revision: '2',
    });
    fake.next('ManagedAgents').resolve(state([conn('a1')], conn('a1')));
    await settle();
    fake.next('ManagedAgents').resolve(state([conn('a1'), conn('a2', { state: 'revoked' })]));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: /Agent a2/ }));
    expect(button('Pause').disabled).toBe(true);
    expect(button('Delete configuration').disabled).toBe(false);
    expect(button('Save preferences').disabled).toBe(true);
  });

  it('loads nothing without a user', async () => {
    render(AgentsSection, { props: { userId: '', sessionKey: 1 } });
    await settle();
    expect(fake.of('ManagedAgents')).toHaveLength(0);
  });
});

describe('ConnectAgentDialog', () => {
  function connection(extra: Partial<AgentConnection> = {}): AgentConnection {
    return {
      botId: '7',
      ownerId: '1',
      enabled: false,
      lastSeenAt: null,
      queueDepth: 0,
      transportToken: '',
      mcpToken: '',
      setup: '{\n  "enabled": true\n}',
      ...extra,
    };
  }

  it('shows credentials once and hides them when the window loses focus', async () => {
    render(ConnectAgentDialog, {
      props: { userId: '1', botId: '7', title: 'Helper', isCurrent: () => true, onclose: () => {} },
    });
    await settle();
    expect(fake.next('ConnectAgent').args).toEqual(['1', '7', 'hermes', 'connection']);
    fake.next('ConnectAgent').resolve(connection());
    await settle();
    expect(
      screen.getByText('Last transport activity: Not observed · Pending deliveries: 0'),
    ).toBeTruthy();
    const authorize = button('Authorize Hermes connection');
    expect(authorize.disabled).toBe(true);
    await fireEvent.click(screen.getByRole('checkbox'));
    await fireEvent.click(authorize);
    fake
      .next('ConnectAgent')
      .resolve(connection({ enabled: true, transportToken: 'tt-secret', mcpToken: 'mcp-secret' }));
    await settle();
    expect((screen.getByLabelText('Transport credential') as HTMLInputElement).value).toBe(
      'tt-secret',
    );
    window.dispatchEvent(new Event('blur'));
    await settle();
    expect(screen.queryByLabelText('Transport credential')).toBeNull();
    expect(document.body.innerHTML).not.toContain('tt-secret');
  });

  it('never shows credentials that arrive after the window was left', async () => {
    render(ConnectAgentDialog, {
      props: { userId: '1', botId: '7', title: 'Helper', isCurrent: () => true, onclose: () => {} },
    });
    await settle();
    fake.next('ConnectAgent').resolve(connection({ enabled: true }));
    await settle();
    await fireEvent.click(screen.getByRole('checkbox'));
    await fireEvent.click(screen.getByRole('button', { name: 'Rotate credentials' }));
    const rotate = fake.next('ConnectAgent');
    window.dispatchEvent(new Event('blur'));
    rotate.resolve(connection({ enabled: true, transportToken: 'late', mcpToken: 'late2' }));
    await settle();
    expect(document.body.innerHTML).not.toContain('late');
    expect(
      screen.getByText(
        'An operation completed while this window was hidden. Refresh status; rotate if credentials were lost.',
      ),
    ).toBeTruthy();
  });
});
