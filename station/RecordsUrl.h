#pragma once
// Where a station's records go, as --db names it:
//   sqlite:PATH                          one file per station
//   postgresql://USER[:PASSWORD]@HOST[:PORT]/DB   a server shared by a line
//   postgresql:///DB?host=SOCKETDIR[&user=USER][&port=PORT]   the same over a Unix socket
#include <QString>

struct TRecordsUrl {
    QString driver;    // "QSQLITE" or "QPSQL"
    QString database;  // the SQLite file, or the server's database
    QString host;      // a host name, or a socket folder (starting with '/')
    int port = -1;     // -1: the driver's default
    QString user, password;
};

// False with the reason when `url` is neither form.
bool ParseRecordsUrl(const QString &url, TRecordsUrl &out, QString &error);

// `url` with a password replaced by "***", for messages and logs.
QString RecordsUrlShown(const QString &url);

// The station's own file when --db is not given: $XDG_DATA_HOME/talvex/records.sqlite
// (~/.local/share/talvex/records.sqlite).
QString DefaultRecordsUrl();

// Where records wait while the server cannot take them: a SQLite file under
// $XDG_STATE_HOME/talvex (~/.local/state/talvex), one per records URL.
QString DefaultSpoolPath(const QString &url);
