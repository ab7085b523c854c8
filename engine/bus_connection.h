#pragma once

#include <QDBusConnection>
#include <QString>

// A connection of its own to the message bus at address, under name (every user of the desktop's services
// connects this way, so that no thread shares the process's default connections). The bus library's own
// types are registered before the first connection: left to be registered on first use, a message that
// arrives on the connection's thread while another thread registers its type fails to be passed on ("Trying
// to construct an instance of an invalid type").
QDBusConnection ConnectToBusAs(const QString& address, const QString& name);
