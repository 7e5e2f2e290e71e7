export interface FilterOption {
  id: string;
  label: string;
  count?: number;
  disabled?: boolean;
}

export interface Tab {
  id: string;
  label: string;
  icon?: string;
  count?: number;
}

/** A menu separator, a heading or an entry. */
export interface MenuItem {
  separator?: boolean;
  heading?: string;
  label?: string;
  icon?: string;
  checked?: boolean;
  description?: string;
  hint?: string;
  disabled?: boolean;
  danger?: boolean;
  onselect?: () => void;
}

/** The one icon action of a pane header, named by its label and tooltip. */
export interface PaneAction {
  icon: string;
  label: string;
  tip: string;
  onclick: () => void;
}
