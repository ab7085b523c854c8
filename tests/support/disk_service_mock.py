'''The desktop's disk service as the card tests need it: a manager that lists block devices, each a file
system on a drive of its own, as the parameters describe them.

Parameters: {"volumes": [{...}, ...]}, each volume with any of
  mountPoint (mounted there), mountAt (where Mount mounts it), label, type, size, device,
  removable, mediaRemovable, bus, canPowerOff, ejectable, filesystem (false: no file system),
  busy (Unmount refuses), drive (the index of another volume whose drive it shares).
'''

import dbus
import dbusmock

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2/Manager'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

ROOT = '/org/freedesktop/UDisks2'
BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'


def mount_points(path):
    return dbus.Array([dbus.ByteArray(path.encode() + b'\0')] if path else [], signature='ay')


def load(mock, parameters):
    blocks = []
    for index, volume in enumerate(parameters.get('volumes', [])):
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
        blocks.append(dbus.ObjectPath(block))
    listed = ', '.join('dbus.ObjectPath(%r)' % str(block) for block in blocks)
    mock.AddMethod(MAIN_IFACE, 'GetBlockDevices', 'a{sv}', 'ao', 'ret = dbus.Array([%s], signature="o")' % listed)
