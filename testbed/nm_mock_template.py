'''NetworkManager stand-in for the KARU testbed (a python-dbusmock template).

Loaded by testbed/nm-mock on top of dbusmock's stock "networkmanager"
template. It adds what the client relies on and the stock template lacks or
gets wrong:

- WiFi devices with their own permanent MAC, Udi, Product and Driver, and a
  Device.Disconnect method;
- access points with raw SSID bytes;
- ActivateConnection that checks the connection and the radio scene the way
  NetworkManager does, replaces an earlier activation, marks the device
  activated and raises the global State to 70 (connected, global);
- Device.Disconnect that drops the activation and the global State to 20;
- AddConnection / Update that validate the settings and, like
  NetworkManager, replace a connection's settings as a whole on Update,
  without activating anything on their own;
- fault injection: any method can be made to answer with a D-Bus error or
  to stall, so clients can be tested against NetworkManager misbehaving.

The extra controls live on the org.freedesktop.DBus.Mock interface of
/org/freedesktop; testbed/nm-mock-ctl wraps them for shell use.
'''

import os
import time

import dbus
import dbus.service

import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as nm
# The stock template's Mock methods (AddWiFiDevice, AddAccessPoint, ...) stay
# available: AddTemplate picks up every D-Bus method this module holds.
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 pylint: disable=wildcard-import,unused-wildcard-import

BUS_NAME = nm.BUS_NAME
MAIN_OBJ = nm.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

NM_ERROR = 'org.freedesktop.NetworkManager'
DEVICE_ERROR = 'org.freedesktop.NetworkManager.Device'
SETTINGS_ERROR = 'org.freedesktop.NetworkManager.Settings'
CONNECTION_ERROR = 'org.freedesktop.NetworkManager.Settings.Connection'

STATE_DISCONNECTED = 20
STATE_CONNECTED_GLOBAL = 70
CONNECTIVITY_NONE = 1
CONNECTIVITY_FULL = 4

# method name -> ('fail', error name, message) or ('delay', seconds)
_FAULTS = {}
# selector -> the access points TakeOutOfReach took: (device, name, SSID, strength)
_OUT_OF_REACH = {}
_counters = {'connection': 0, 'bssid': 0}


def _error(name, message):
    return dbus.exceptions.DBusException(message, name=name)


# Every incoming call passes here first, so that a fault set with
# FailMethod/DelayMethod applies to any method of any object. The Mock
# interface itself is exempt: the test must keep control of the mock.
_original_lookup = dbus.service._method_lookup  # pylint: disable=protected-access


def _lookup_with_faults(obj, method_name, dbus_interface):
    candidate, parent = _original_lookup(obj, method_name, dbus_interface)
    fault = _FAULTS.get(method_name)
    if fault is None or dbus_interface == MOCK_IFACE:
        return candidate, parent

    def faulty(self, *args, **kwargs):
        if fault[0] == 'delay':
            time.sleep(fault[1])
            return candidate(self, *args, **kwargs)
        raise _error(fault[1], fault[2])

    return faulty, parent


dbus.service._method_lookup = _lookup_with_faults  # pylint: disable=protected-access


def _manager():
    return dbusmock.get_object(nm.MANAGER_OBJ)


def _settings():
    return dbusmock.get_object(nm.SETTINGS_OBJ)


def _wifi_devices():
    return [p for p in _manager().Get(nm.MANAGER_IFACE, 'Devices')
            if nm.WIRELESS_DEVICE_IFACE in dbusmock.get_object(p).props]


def _validate(settings, require_uuid=True):
    '''The checks NetworkManager makes before it accepts a WiFi connection.'''
    con = settings.get('connection')
    if con is None:
        raise _error(CONNECTION_ERROR + '.MissingSetting', 'connection: setting is required')
    for key in ('id', 'type') + (('uuid',) if require_uuid else ()):
        if not con.get(key):
            raise _error(CONNECTION_ERROR + '.MissingProperty', f'connection.{key}: property is missing')
    if con['type'] != '802-11-wireless':
        return
    wifi = settings.get('802-11-wireless')
    if wifi is None:
        raise _error(CONNECTION_ERROR + '.MissingSetting', '802-11-wireless: setting is required')
    ssid = bytes(wifi.get('ssid', b''))
    if not 1 <= len(ssid) <= 32:
        raise _error(CONNECTION_ERROR + '.InvalidProperty', '802-11-wireless.ssid: SSID length is out of range <1-32> bytes')
    mode = wifi.get('mode', 'infrastructure')
    if mode not in ('infrastructure', 'adhoc', 'ap', 'mesh'):
        raise _error(CONNECTION_ERROR + '.InvalidProperty', f"802-11-wireless.mode: '{mode}' is not a valid Wi-Fi mode")


def _connection_update(conn, settings):
    _validate(settings, require_uuid=False)
    old_uuid = conn.settings['connection']['uuid']
    new_uuid = settings['connection'].get('uuid', old_uuid)
    if new_uuid != old_uuid:
        raise _error(CONNECTION_ERROR + '.InvalidProperty', 'connection.uuid: the UUID cannot be changed')
    settings['connection']['uuid'] = old_uuid
    # Update replaces the settings as a whole, as NetworkManager does.
    conn.settings = settings
    conn.EmitSignal(nm.CSETTINGS_IFACE, 'Updated', '', [])


def _add_connection(settings_obj, settings):
    _validate(settings)
    new_uuid = settings['connection']['uuid']
    for path in settings_obj.Get(nm.SETTINGS_IFACE, 'Connections'):
        if dbusmock.get_object(path).settings['connection']['uuid'] == new_uuid:
            raise _error(SETTINGS_ERROR + '.UuidExists', f'a connection with UUID {new_uuid} already exists')

    # Paths are never reused, as in NetworkManager.
    path = f'{nm.SETTINGS_OBJ}/{_counters["connection"]}'
    _counters['connection'] += 1
    settings_obj.AddObject(path, nm.CSETTINGS_IFACE,
                           {'Unsaved': False, 'Flags': dbus.UInt32(0), 'Filename': ''},
                           [('Delete', '', '', nm.ConnectionDelete),
                            ('GetSettings', '', 'a{sa{sv}}', nm.ConnectionGetSettings),
                            ('GetSecrets', 's', 'a{sa{sv}}', nm.ConnectionGetSecrets),
                            ('Update', 'a{sa{sv}}', '', _connection_update)])
    settings_obj.object_manager_emit_added(path)
    conn = dbusmock.get_object(path)
    conn.settings = settings
    conn.connection_path = path

    connections = settings_obj.Get(nm.SETTINGS_IFACE, 'Connections')
    connections.append(dbus.ObjectPath(path))
    settings_obj.Set(nm.SETTINGS_IFACE, 'Connections', connections)
    settings_obj.EmitSignal(nm.SETTINGS_IFACE, 'NewConnection', 'o', [path])
    return path


def _drop_activation(manager, active_path):
    for dev_path in manager.Get(nm.MANAGER_IFACE, 'Devices'):
        dev = dbusmock.get_object(dev_path)
        if dev.Get(nm.DEVICE_IFACE, 'ActiveConnection') == active_path:
            manager.RemoveActiveConnection(dev_path, active_path)
    if not manager.Get(nm.MANAGER_IFACE, 'ActiveConnections'):
        manager.SetGlobalConnectionState(STATE_DISCONNECTED)
        manager.SetConnectivity(CONNECTIVITY_NONE)


def _activate_connection(manager, conn_path, dev_path, specific):
    if conn_path not in _settings().Get(nm.SETTINGS_IFACE, 'Connections'):
        raise _error(NM_ERROR + '.UnknownConnection', f'Connection {conn_path} is not known')
    conn = dbusmock.get_object(conn_path)
    if dev_path == '/':
        devices = _wifi_devices()
        if not devices:
            raise _error(NM_ERROR + '.UnknownDevice', 'No suitable device found for this connection')
        dev_path = devices[0]
    elif dev_path not in manager.Get(nm.MANAGER_IFACE, 'Devices'):
        raise _error(NM_ERROR + '.UnknownDevice', f'No device found for the requested path {dev_path}')
    dev = dbusmock.get_object(dev_path)
    iface = dev.Get(nm.DEVICE_IFACE, 'Interface')
    bound = conn.settings['connection'].get('interface-name', '')
    if bound and bound != iface:
        raise _error(NM_ERROR + '.UnknownConnection',
                     f"Connection '{conn.settings['connection']['id']}' is not available on device {iface} "
                     'because the interface name does not match')

    # A WiFi connection needs its network in the device's scan list.
    ssid = bytes(conn.settings['802-11-wireless']['ssid'])
    best = None
    for ap_path in dev.access_points:
        ap = dbusmock.get_object(ap_path).props[nm.ACCESS_POINT_IFACE]
        if bytes(ap['Ssid']) == ssid and (best is None or ap['Strength'] > best[1]):
            best = (ap_path, ap['Strength'])
    if specific == '/' and best is None:
        raise _error(NM_ERROR + '.UnknownConnection',
                     f"Connection '{conn.settings['connection']['id']}' is not available on device {iface} "
                     'because no access point with that SSID is in range')
    if specific == '/':
        specific = best[0]

    # One activation per device and per connection: a new one replaces them.
    for active in list(manager.Get(nm.MANAGER_IFACE, 'ActiveConnections')):
        ac = dbusmock.get_object(active).props[nm.ACTIVE_CONNECTION_IFACE]
        if dev_path in ac['Devices'] or ac['Connection'] == conn_path:
            for other in ac['Devices']:
                manager.RemoveActiveConnection(other, active)

    active = nm.activate_connection(manager, conn_path, dev_path, specific)
    manager.SetGlobalConnectionState(STATE_CONNECTED_GLOBAL)
    manager.SetConnectivity(CONNECTIVITY_FULL)
    return active


def _deactivate_connection(manager, active_path):
    if active_path not in manager.Get(nm.MANAGER_IFACE, 'ActiveConnections'):
        raise _error(NM_ERROR + '.ConnectionNotActive', 'The connection was not active.')
    _drop_activation(manager, active_path)


def _device_disconnect(dev):
    active = dev.Get(nm.DEVICE_IFACE, 'ActiveConnection')
    if active == '/':
        raise _error(DEVICE_ERROR + '.NotActive', 'This device is not active')
    _drop_activation(_manager(), active)


def load(mock, parameters):
    params = dict(parameters or {})
    params.setdefault('State', dbus.UInt32(STATE_DISCONNECTED))
    params.setdefault('Connectivity', dbus.UInt32(CONNECTIVITY_NONE))
    params.setdefault('Version', '1.42.4')
    nm.load(mock, params)

    manager = _manager()
    manager.AddMethod(nm.MANAGER_IFACE, 'ActivateConnection', 'ooo', 'o', _activate_connection)
    manager.AddMethod(nm.MANAGER_IFACE, 'DeactivateConnection', 'o', '', _deactivate_connection)
    settings = _settings()
    settings.AddMethod(nm.SETTINGS_IFACE, 'AddConnection', 'a{sa{sv}}', 'o', _add_connection)
    settings.AddMethod(nm.SETTINGS_IFACE, 'AddConnectionUnsaved', 'a{sa{sv}}', 'o', _add_connection)


def _device_path(name):
    devices = _wifi_devices()
    if not name:
        if not devices:
            raise _error(MOCK_IFACE + '.NameError', 'the scene has no WiFi device')
        return devices[0]
    path = name if name.startswith('/') else '/org/freedesktop/NetworkManager/Devices/' + name
    if path not in devices:
        raise _error(MOCK_IFACE + '.NameError', f'no WiFi device {name}')
    return path


def _matching_access_points(selector):
    '''"ap:NAME" is the access point's object name, "hex:4B41..." its SSID
    bytes, anything else its SSID as UTF-8 text.'''
    found = []
    for dev_path in _wifi_devices():
        for ap_path in dbusmock.get_object(dev_path).access_points:
            if selector.startswith('ap:'):
                hit = ap_path.rsplit('/', 1)[1] == selector[3:]
            else:
                wanted = bytes.fromhex(selector[4:]) if selector.startswith('hex:') else selector.encode('UTF-8')
                hit = bytes(dbusmock.get_object(ap_path).props[nm.ACCESS_POINT_IFACE]['Ssid']) == wanted
            if hit:
                found.append((dev_path, ap_path))
    if not found:
        raise _error(MOCK_IFACE + '.NameError', f'no access point matches {selector}')
    return found


@dbus.service.method(MOCK_IFACE, in_signature='sssss', out_signature='s')
def AddSceneDevice(self, device_name, iface_name, mac, product, driver):
    '''A WiFi device with its own permanent MAC, Udi, Product, Driver and
    Disconnect method. Returns its object path.'''
    path = self.AddWiFiDevice(device_name, iface_name, nm.DeviceState.DISCONNECTED)
    dev = dbusmock.get_object(path)
    sysfs = f'/sys/class/net/{iface_name}'
    # The current address: the interface's own where it exists.
    hw = mac
    try:
        with open(f'{sysfs}/address', encoding='ascii') as f:
            hw = f.read().strip().lower()
    except OSError:
        pass
    dev.props[nm.WIRELESS_DEVICE_IFACE]['HwAddress'] = dbus.String(hw)
    dev.props[nm.WIRELESS_DEVICE_IFACE]['PermHwAddress'] = dbus.String(mac)
    dev.props[nm.DEVICE_IFACE]['Driver'] = dbus.String(driver)
    udi = os.path.realpath(sysfs) if os.path.exists(sysfs) else f'/sys/devices/virtual/net/{iface_name}'
    dev.AddProperties(nm.DEVICE_IFACE, {
        'Udi': dbus.String(udi),
        'Path': dbus.String(''),
        'HwAddress': dbus.String(hw),
        'Vendor': dbus.String(''),
        'Product': dbus.String(product),
    })
    dev.AddMethod(nm.DEVICE_IFACE, 'Disconnect', '', '', _device_disconnect)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='ssayy', out_signature='s')
def AddSceneAccessPoint(self, device, ap_name, ssid, strength):
    '''An access point with raw SSID bytes on a device ("" for the first).
    An empty name picks a free one. Returns its object path.'''
    dev_path = _device_path(device)
    _counters['bssid'] += 1
    n = _counters['bssid']
    if not ap_name:
        ap_name = f'ap{n}'
    bssid = f'02:4B:41:{(n >> 16) & 0xFF:02X}:{(n >> 8) & 0xFF:02X}:{n & 0xFF:02X}'
    path = self.AddAccessPoint(dev_path, ap_name, 'placeholder', bssid,
                               nm.InfrastructureMode.NM_802_11_MODE_INFRA, 2412, 54000,
                               int(strength), nm.NM80211ApSecurityFlags.NM_802_11_AP_SEC_NONE)
    dbusmock.get_object(path).props[nm.ACCESS_POINT_IFACE]['Ssid'] = dbus.ByteArray(bytes(ssid))
    return path


@dbus.service.method(MOCK_IFACE, in_signature='sy', out_signature='u')
def SetStrength(self, selector, strength):
    '''Sets the Strength of every matching access point; returns how many.'''
    found = _matching_access_points(selector)
    for _, ap_path in found:
        dbusmock.get_object(ap_path).UpdateProperties(nm.ACCESS_POINT_IFACE, {'Strength': dbus.Byte(strength)})
    return len(found)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def RemoveSceneAccessPoints(self, selector):
    '''Takes every matching access point off the air; returns how many.'''
    found = _matching_access_points(selector)
    for dev_path, ap_path in found:
        self.RemoveAccessPoint(dev_path, ap_path)
    return len(found)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def TakeOutOfReach(self, selector):
    '''The matching access points fade away, as when the subscriber walks off
    or the hotspot goes down: they leave the scan list, and an activation on
    one of them drops (global State 20 when it was the last). BringIntoReach
    with the same selector brings them back as they were. Returns how many.'''
    found = _matching_access_points(selector)
    manager = _manager()
    taken = _OUT_OF_REACH.setdefault(selector, [])
    for dev_path, ap_path in found:
        props = dbusmock.get_object(ap_path).props[nm.ACCESS_POINT_IFACE]
        taken.append((dev_path, ap_path.rsplit('/', 1)[1], bytes(props['Ssid']), int(props['Strength'])))
        for active in list(manager.Get(nm.MANAGER_IFACE, 'ActiveConnections')):
            if dbusmock.get_object(active).props[nm.ACTIVE_CONNECTION_IFACE]['SpecificObject'] == ap_path:
                _drop_activation(manager, active)
        self.RemoveAccessPoint(dev_path, ap_path)
    return len(found)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def BringIntoReach(self, selector):
    '''Brings back what TakeOutOfReach took with this selector, under the same
    names and strengths (nothing is activated). Returns how many.'''
    taken = _OUT_OF_REACH.pop(selector, [])
    if not taken:
        raise _error(MOCK_IFACE + '.NameError', f'nothing was taken out of reach as {selector}')
    for dev_path, name, ssid, strength in taken:
        self.AddSceneAccessPoint(dev_path, name, dbus.ByteArray(ssid), dbus.Byte(strength))
    return len(taken)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def FailMethod(self, method, error_name, message):
    '''From now on, calls of `method` (any object) answer with that D-Bus
    error; an empty error name lifts the fault.'''
    if error_name:
        _FAULTS[method] = ('fail', error_name, message or f'{method} failed')
    else:
        _FAULTS.pop(method, None)


@dbus.service.method(MOCK_IFACE, in_signature='sd', out_signature='')
def DelayMethod(self, method, seconds):
    '''From now on, calls of `method` stall the mock for that long before
    they are answered; 0 lifts the fault.'''
    if seconds > 0:
        _FAULTS[method] = ('delay', seconds)
    else:
        _FAULTS.pop(method, None)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ClearFaults(self):
    _FAULTS.clear()

