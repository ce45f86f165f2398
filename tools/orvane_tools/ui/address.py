"""Where the page listens: loopback unless the user names another host."""

from __future__ import annotations

import ipaddress
import socket
from dataclasses import dataclass
from typing import Optional

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 8765
LOOPBACK_NAMES = ("localhost",)


class AddressError(Exception):
    """The page cannot listen where asked; the message is shown to the user as it stands."""


def is_loopback(host: str) -> bool:
    """True when every address the host name stands for is a loopback address."""
    name = host.strip("[]")
    if name.lower() in LOOPBACK_NAMES:
        return True
    try:
        return ipaddress.ip_address(name).is_loopback
    except ValueError:
        pass
    try:
        infos = socket.getaddrinfo(name, None, proto=socket.IPPROTO_TCP)
    except socket.gaierror:
        return False
    return bool(infos) and all(ipaddress.ip_address(info[4][0]).is_loopback for info in infos)


@dataclass
class Listener:
    """A bound, listening socket and how to reach the page through it."""

    sock: socket.socket
    host: str
    port: int
    loopback: bool

    @property
    def url(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{host}:{self.port}/"


def listen(host: Optional[str], port: Optional[int]) -> Listener:
    """Binds the page's socket: `host` None means loopback; port 0 takes any free port.

    The socket is bound here rather than by the server so that a port in use is reported as one
    line before anything else starts, and so that port 0 tells its number.
    """
    bind_host = DEFAULT_HOST if host is None else host.strip("[]")
    bind_port = DEFAULT_PORT if port is None else port
    if not 0 <= bind_port <= 65535:
        raise AddressError(f"--ui-port must be between 0 and 65535, not {bind_port}")
    try:
        infos = socket.getaddrinfo(bind_host, bind_port, type=socket.SOCK_STREAM,
                                   flags=socket.AI_PASSIVE)
    except socket.gaierror as exc:
        raise AddressError(f"cannot resolve --ui-host {bind_host}: {exc.strerror}") from None
    family, kind, proto, _, address = infos[0]
    sock = socket.socket(family, kind, proto)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(address)
        sock.listen(64)
    except OSError as exc:
        sock.close()
        where = f"[{bind_host}]" if ":" in bind_host else bind_host
        raise AddressError(f"cannot listen on {where}:{bind_port}: {exc.strerror}") from None
    sock.setblocking(False)
    return Listener(sock, bind_host, sock.getsockname()[1], is_loopback(bind_host))
