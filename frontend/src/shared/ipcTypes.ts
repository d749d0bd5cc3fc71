// Records the back end sends to the pages, as command replies and event payloads. The shapes
// are the back end's; the pages validate what they depend on before using it.
import type { Device, DeviceList } from './config';
import type { UserMessage } from './errors';

export type DeviceStatus = 'connected' | 'idle' | 'offline';

/** The device list with its revision; a snapshot is taken only when its revision is newer. */
export interface DeviceSnapshot {
  devices: Device[];
  deviceList: DeviceList;
}

/** Reply of get_device_status and payload of "device-status". */
export interface DeviceStatusPayload extends DeviceSnapshot {
  statuses: Record<string, DeviceStatus>;
  probed: boolean;
  stale: boolean;
  error: unknown;
  statusSequence: number;
}

/** One running mirroring session (list_sessions, "session-changed", connect replies). */
export interface SessionInfo {
  id?: string;
  deviceId?: string;
  [key: string]: unknown;
}

export interface ConnectOutcome {
  deviceId: string;
  alias?: string;
  ok?: boolean;
  error?: unknown;
  warning?: UserMessage | null;
}

/** Reply of connect_device and connect_all. */
export interface ConnectResult {
  outcomes: ConnectOutcome[];
  sessions: SessionInfo[];
  degraded: boolean;
  warning?: UserMessage | null;
}

/** Reply of get_proxy_list: the direct address and the configured proxies. */
export interface ProxyList {
  direct: string;
  proxies: string[];
}

/** Reply of controller_self_session: the session a controller window serves. */
export interface SelfSession {
  sessionId: string;
  visible?: boolean;
  freeDrag?: boolean;
}

/** Reply of controller_screenshot. */
export interface ScreenshotReply {
  path: string;
}

/** Payload of "controller:update": new button preferences and appearance for controller windows. */
export interface ControllerUpdate {
  enabled?: unknown;
  disabled?: unknown;
  dock?: unknown;
  theme?: unknown;
  accent?: unknown;
  language?: unknown;
  uiScale?: unknown;
  [key: string]: unknown;
}
