'''The desktop's disk service as the card tests need it: a manager that lists block devices, each a file
system on a drive of its own, as the parameters describe them.

Parameters: {"volumes": [{...}, ...]}, each volume with any of
  mountPoint (mounted there), mountAt (where Mount mounts it), label, type, size, device,
  removable, mediaRemovable, bus, canPowerOff, ejectable, filesystem (false: no file system),
  busy (Unmount refuses), drive (the index of another volume whose drive it shares).
At run time, the mock interface of the manager adds a volume (AddVolume, the same description as JSON) and
removes one (RemoveVolume, its index), as a card inserted and pulled out; Mount and Unmount change a file
system's MountPoints. Each tells its signals as the service does.
'''

import json

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2/Manager'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

ROOT = '/org/freedesktop/UDisks2'
BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'
OBJECT_MANAGER = 'org.freedesktop.DBus.ObjectManager'

next_volume = 0


def mount_points(path):
    return dbus.Array([dbus.ByteArray(path.encode() + b'\0')] if path else [], signature='ay')


def add_volume(mock, index, volume):
    '''Adds the objects of one volume: its drive (unless it shares another's), its block device and its file
    system; returns their paths.'''
    added = []
    drive = '%s/drives/drive%d' % (ROOT, volume.get('drive', index))
    if 'drive' not in volume:
        mock.AddObject(drive, DRIVE, {
            'Removable': dbus.Boolean(volume.get('removable', True)),
            'MediaRemovable': dbus.Boolean(volume.get('mediaRemovable', False)),
            'Ejectable': dbus.Boolean(volume.get('ejectable', False)),
            'CanPowerOff': dbus.Boolean(volume.get('canPowerOff', True)),
            'ConnectionBus': volume.get('bus', 'usb'),
        }, [
            ('PowerOff', 'a{sv}', '', ''),
            ('Eject', 'a{sv}', '', ''),
        ])
        added.append(drive)
    block = '%s/block_devices/vol%d' % (ROOT, index)
    device = volume.get('device', '/dev/sd%s1' % chr(ord('b') + index))
    mock.AddObject(block, BLOCK, {
        'Drive': dbus.ObjectPath(drive),
        'Device': dbus.ByteArray(device.encode() + b'\0'),
        'PreferredDevice': dbus.ByteArray(device.encode() + b'\0'),
        'IdLabel': volume.get('label', ''),
        'IdType': volume.get('type', 'vfat'),
        'IdUsage': 'filesystem' if volume.get('filesystem', True) else '',
        'Size': dbus.UInt64(volume.get('size', 0)),
        'HintIgnore': dbus.Boolean(False),
    }, [])
    if volume.get('filesystem', True):
        obj = dbusmock.get_object(block)
        obj.AddProperties(FILESYSTEM, {'MountPoints': mount_points(volume.get('mountPoint', ''))})
        mount_at = volume.get('mountAt', '')
        obj.AddMethods(FILESYSTEM, [
            ('Mount', 'a{sv}', 's',
             'self.Set("%s", "MountPoints", dbus.Array([dbus.ByteArray(%r + b"\\0")], signature="ay")); '
             'ret = %r' % (FILESYSTEM, mount_at.encode(), mount_at)),
            ('Unmount', 'a{sv}', '',
             'raise dbus.exceptions.DBusException("target is busy", '
             'name="org.freedesktop.UDisks2.Error.DeviceBusy")' if volume.get('busy') else
             'self.Set("%s", "MountPoints", dbus.Array([], signature="ay"))' % FILESYSTEM),
        ])
    added.append(block)
    return added


def load(mock, parameters):
    global next_volume
    # The service's object manager, which tells of objects added and removed.
    mock.AddObject(ROOT, OBJECT_MANAGER, {}, [
        ('GetManagedObjects', '', 'a{oa{sa{sv}}}',
         'ret = {dbus.ObjectPath(k): objects[k].props for k in objects.keys() if k.startswith("%s/")}' % ROOT),
    ])
    volumes = parameters.get('volumes', [])
    for index, volume in enumerate(volumes):
        add_volume(mock, index, volume)
    next_volume = len(volumes)
    # The block devices there are now, in the order they came.
    mock.AddMethod(MAIN_IFACE, 'GetBlockDevices', 'a{sv}', 'ao',
                   'ret = dbus.Array([dbus.ObjectPath(k) for k in objects.keys() '
                   'if k.startswith("%s/block_devices/")], signature="o")' % ROOT)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='i')
def AddVolume(self, volume):
    '''A card inserted: adds a volume described as in the parameters (JSON) and tells the object manager's
    InterfacesAdded for each of its objects; returns its index.'''
    global next_volume
    index = next_volume
    next_volume += 1
    for path in add_volume(self, index, json.loads(volume)):
        dbusmock.get_object(ROOT).EmitSignal(OBJECT_MANAGER, 'InterfacesAdded', 'oa{sa{sv}}',
                                              [dbus.ObjectPath(path), dbusmock.get_object(path).props])
    return index


@dbus.service.method(MOCK_IFACE, in_signature='i', out_signature='')
def RemoveVolume(self, index):
    '''A card pulled out: removes the volume's block device and its drive of its own, telling the object
    manager's InterfacesRemoved for each.'''
    for path in ['%s/block_devices/vol%d' % (ROOT, index), '%s/drives/drive%d' % (ROOT, index)]:
        if path not in dbusmock.mockobject.objects:
            continue
        interfaces = [str(name) for name in dbusmock.get_object(path).props.keys()]
        self.RemoveObject(path)
        dbusmock.get_object(ROOT).EmitSignal(OBJECT_MANAGER, 'InterfacesRemoved', 'oas',
                                              [dbus.ObjectPath(path), dbus.Array(interfaces, signature='s')])
