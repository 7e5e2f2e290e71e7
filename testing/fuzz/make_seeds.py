#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

The seeds are small, realistic inputs taken from the test suites' fixtures;
the fuzzers' own findings are added beside them by hand (named finding-*)
and are kept when this script runs again. Needs protoc and openssl.
"""
import base64
import gzip
import hashlib
import io
import json
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CORPUS = os.path.join(HERE, "corpus")
ORIGIN = "https://releases.example.test"


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def manifest(version="1.4.0", target="linux-amd64", size=1234):
    ext = ".tar.gz" if target.startswith("linux-") else ".zip"
    filename = f"corvamesh-desktop_{version}_{target}{ext}"
    sha = hashlib.sha256(b"archive").hexdigest()
    return {
        "schema": 1, "version": version, "target": target, "channel": "stable",
        "filename": filename, "size": size, "sha256": sha,
        "download_url": f"{ORIGIN}/desktop/artifacts/{target}/{version}/{sha}/{filename}",
    }


def sign(payload):
    # The fuzzer's key: libsodium's key pair of the seed {7, 0, ...}, which is
    # the Ed25519 private key of that seed.
    seed = bytes([7]) + bytes(31)
    der = bytes.fromhex("302e020100300506032b657004220420") + seed
    with tempfile.TemporaryDirectory() as tmp:
        key, msg = os.path.join(tmp, "k.der"), os.path.join(tmp, "m")
        open(key, "wb").write(der)
        open(msg, "wb").write(payload)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key,
                               "-keyform", "DER", "-in", msg], check=True,
                              capture_output=True).stdout


def envelope(payload):
    return json.dumps({"payload": base64.b64encode(payload).decode(),
                       "signature": base64.b64encode(sign(payload)).decode()})


def release_manifest():
    good = json.dumps(manifest()).encode()
    put("release_manifest", "envelope", b"\0" + envelope(good).encode())
    put("release_manifest", "envelope-windows",
        b"\0" + envelope(json.dumps(manifest("2.0.0", "windows-arm64")).encode()).encode())
    put("release_manifest", "envelope-unsigned",
        b"\0" + json.dumps({"payload": base64.b64encode(good).decode(), "signature": "A" * 86 + "=="}).encode())
    put("release_manifest", "manifest", b"\1" + good)
    put("release_manifest", "manifest-darwin", b"\1" + json.dumps(manifest("1.10.2", "darwin-arm64")).encode())
    put("release_manifest", "manifest-null-field", b"\1" + good.replace(b'"channel": "stable"', b'"channel": null'))
    put("release_manifest", "manifest-duplicate", b"\1" + good[:-1] + b', "version": "9.9.9"}')
    put("release_manifest", "zip", b"\2" + zip_archive([("Corvamesh.exe", pe(0x8664), 0o755)]))


def elf(machine):
    header = bytearray(64)
    header[0:4] = b"\x7fELF"
    header[4], header[5], header[6] = 2, 1, 1
    struct.pack_into("<HHI", header, 16, 2, machine, 1)
    return bytes(header) + b"\0" * 64


def pe(machine):
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    return bytes(dos) + b"PE\0\0" + struct.pack("<H", machine) + bytes(18)


def macho():
    return struct.pack("<II", 0xFEEDFACF, 0x0100000C) + bytes(20)


def tar_gz(entries):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data, mode, kind in entries:
            info = tarfile.TarInfo(name)
            info.mode, info.mtime = mode, 0
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, data
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return gzip.compress(raw.getvalue(), mtime=0)


def zip_archive(entries):
    raw = io.BytesIO()
    with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
            info.external_attr = ((0o040000 if name.endswith("/") else 0o100000) | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return raw.getvalue()


def archive_extract():
    linux = elf(62)
    put("archive_extract", "linux", b"\0" + tar_gz([("corvamesh-desktop", linux, 0o755, "file")]))
    put("archive_extract", "linux-traversal",
        b"\0" + tar_gz([("../corvamesh-desktop", linux, 0o755, "file")]))
    put("archive_extract", "linux-symlink",
        b"\0" + tar_gz([("corvamesh-desktop", "/etc/passwd", 0o777, "symlink")]))
    put("archive_extract", "linux-two-entries",
        b"\0" + tar_gz([("corvamesh-desktop", linux, 0o755, "file"), ("extra", b"x", 0o644, "file")]))
    bundle = [("Corvamesh.app/", b"", 0o755), ("Corvamesh.app/Contents/", b"", 0o755),
              ("Corvamesh.app/Contents/Info.plist", b"<plist/>", 0o644),
              ("Corvamesh.app/Contents/MacOS/", b"", 0o755),
              ("Corvamesh.app/Contents/MacOS/Corvamesh", macho(), 0o755)]
    put("archive_extract", "darwin", b"\1" + zip_archive(bundle))
    put("archive_extract", "darwin-absolute", b"\1" + zip_archive([("/Corvamesh.app/Contents/Info.plist", b"x", 0o644)]))
    put("archive_extract", "windows", b"\2" + zip_archive([("Corvamesh.exe", pe(0x8664), 0o755)]))


def base64_seeds():
    for name, text in [("empty", ""), ("one", "QQ=="), ("two", "QUI="), ("three", "QUJD"),
                       ("bytes", base64.b64encode(bytes(range(0, 256, 7))).decode()),
                       ("loose-bits", "QR=="), ("url", "_-8"), ("line-break", "QUJD\nQUJD")]:
        put("base64", name, text)


def media_type():
    png = b"\x89PNG\r\n\x1a\n" + bytes(16)
    for name, text, data in [("png", "image/png", png), ("params", 'text/plain; charset="utf-8"', b"hello"),
                             ("zip", "application/zip", b"PK\x03\x04" + bytes(26)),
                             ("none-gzip", "", b"\x1f\x8b\x08" + bytes(8)),
                             ("bom", "", b"\xef\xbb\xbfhi"), ("pdf", "application/pdf", b"%PDF-1.7\n"),
                             ("webp", "", b"RIFF\0\0\0\0WEBPVP8 "), ("mp4", "", b"\0\0\0\x18ftypmp42" + bytes(12)),
                             ("bad", "text/", b"\x00\x01"), ("quoted", 'a/b;x="\\"";y=z', b"%!PS-Adobe-")]:
        put("media_type", name, bytes([len(text)]) + text.encode() + data)


def rfc3339():
    for i, text in enumerate(["2024-06-01T12:34:56Z", "2024-06-01T14:34:56+02:00",
                              "2024-06-01T10:04:56-02:30", "2024-06-01T12:34:56.123456789Z",
                              "2024-02-29T00:00:00Z", "9999-12-31T23:59:59.999999999Z",
                              "0001-01-01T00:00:00Z", "2024-06-01T12:34:60Z", "2024-06-01T12:34:56+0200"]):
        put("rfc3339", f"time-{i}", text)


def signin_loopback():
    host = "Host: 127.0.0.1:41234\r\n"
    for name, text in [
        ("code", "GET /oauth2redirect?state=s7Qf0x&code=4%2F0Ab HTTP/1.1\r\n" + host + "User-Agent: x\r\n\r\n"),
        ("error", "GET /oauth2redirect?state=s7Qf0x&error=access_denied HTTP/1.1\r\n" + host + "\r\n"),
        ("bare-lf", "GET /oauth2redirect?code=c&state=s7Qf0x HTTP/1.0\n" + host.replace("\r", "") + "\n"),
        ("wrong-state", "GET /oauth2redirect?state=x&code=c HTTP/1.1\r\n" + host + "\r\n"),
        ("two-hosts", "GET /oauth2redirect?state=s7Qf0x&code=c HTTP/1.1\r\n" + host + host + "\r\n"),
        ("post", "POST /oauth2redirect HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc"),
        ("folded", "GET / HTTP/1.1\r\n" + host + " folded\r\n\r\n"),
        ("absolute", "GET http://127.0.0.1:41234/oauth2redirect?state=s7Qf0x&code=c HTTP/1.1\r\n" + host + "\r\n"),
    ]:
        put("signin_loopback", name, text)


def fnv1a32(text):
    h = 0x811C9DC5
    for b in text.encode():
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def bridge_request():
    echo, block, throw = (fnv1a32("fuzz.Svc." + m) for m in ("Echo", "Block", "Throw"))
    for name, lines in [
        ("echo", [{"c": 1, "id": echo, "args": ["a", 2, None, {"k": [True]}]}]),
        ("block-cancel", [{"c": 7, "id": block, "args": []}, {"cancel": 7}]),
        ("ready-unknown", [{"ready": True}, {"c": 2, "id": 12345, "args": []}]),
        ("throw", [{"c": 3, "id": throw, "args": [1]}]),
        ("malformed", [{"c": "x", "id": echo}, {"c": 4, "id": -1, "args": {}}]),
    ]:
        put("bridge_request", name, "\n".join(json.dumps(m) for m in lines))
    put("bridge_request", "not-json", '{"c": 5, "id": ' + str(echo) + ', "args": [\n[]\n{}')


def op_args():
    for i, args in enumerate([["chat-1", 42, True, ["a", "b"]], [None, 1.0, False, []],
                              [9223372036854775807, -9223372036854775808, 18446744073709551615],
                              [1.5, 1e300, -0.0, "x"], [["a", 1], {"k": "v"}], []]):
        put("op_args", f"args-{i}", json.dumps(args))
    put("op_args", "not-array", '{"0": "x"}')


def keychain_record():
    acct = {"userId": 7, "refreshToken": "r-7", "deviceId": "d-1", "name": "Ana",
            "username": "ana", "avatar": "https://cdn.example.test/a.png", "email": "ana@example.test"}
    put("keychain_record", "current", json.dumps({**acct, "accounts": {"7": acct}}, separators=(",", ":")))
    put("keychain_record", "signed-out", json.dumps(
        {"userId": 0, "refreshToken": "", "deviceId": "d-1", "accounts": {"7": acct, "9": {**acct, "userId": 9}}}))
    put("keychain_record", "no-accounts", json.dumps({"userId": 3, "refreshToken": "t", "deviceId": "d"}))
    put("keychain_record", "wrong-type", json.dumps({"userId": "7", "accounts": []}))
    put("keychain_record", "big-id", '{"userId":18446744073709551615,"accounts":null}')


def protoc(message, text):
    proto = {"ListMessagesResponse": "message_service.proto", "ListChatsResponse": "chat_service.proto",
             "GetChatResponse": "chat_service.proto", "ListMessageEditsResponse": "message_service.proto",
             "ListTopicDiscoveryResponse": "feed_recommendation.proto",
             "ListThreadRepliesResponse": "thread_service.proto", "ListUserThreadsResponse": "thread_service.proto",
             "ListChatMembersResponse": "member_service.proto", "ListNotificationsResponse": "notification_service.proto",
             "ListMentionsResponse": "mention_service.proto", "ListUserSharedMediaResponse": "file_service.proto",
             "ListSessionsResponse": "auth_service.proto", "ChatEventResponse": "stream_service.proto"}[message]
    return subprocess.run(["protoc", "-I", ROOT, "-I", "/usr/include",
                           f"--encode=api.v1.{message}", f"api/v1/{proto}"], input=text.encode(),
                          check=True, capture_output=True).stdout


def put_message(target, name, first_byte, message, text):
    """One seed: `first_byte`, then the protobuf message written as `text`."""
    try:
        put(target, name, bytes([first_byte]) + protoc(message, text))
    except subprocess.CalledProcessError as e:
        sys.exit(f"{name}: {e.stderr.decode()}")


def service_records():
    message = '''messages { chat_id: "c-1" message_id: 11 sender_id: 42 content: "Hi **there** https://example.test"
      create_time { seconds: 1717245296 nanos: 5 } sender_username: "ana" sender_type: SENDER_TYPE_BOT
      file_attachments { id: 5 storage_url: "https://cdn.example.test/a.png" thumbnail_url: "javascript:alert(1)" }
      link_previews { url: "http://example.test/p" title: "P" image_aspect_ratio: MEDIA_ASPECT_RATIO_LANDSCAPE }
      reaction_summary { reactions { emoji: "👍" count: 2 } }
      thread_indicator { reply_count: 3 bot_status: THREAD_BOT_STATUS_WORKING }
      edit_revision: 2 edited_at { seconds: 253402300799 } }
    messages { chat_id: "c-1" message_id: 12 deleted: true create_time { seconds: -62135596800 } }
    older_cursor: "c12"'''
    seeds = [
        (0, "messages", "ListMessagesResponse", message),
        (1, "chats", "ListChatsResponse", '''chats { chat_id: "c-1" title: "Team" unread_count: 3
            muted_until { seconds: 1900000000 } last_message_content: "hi" last_message_created_at { seconds: 1 } }
            chats { chat_id: "c-2" }'''),
        (2, "chat", "GetChatResponse", 'chat { chat_id: "c-3" title: "T" description: "D" } capabilities { edit_metadata: true delete_chat: true }'),
        (3, "edits", "ListMessageEditsResponse", 'edits { revision: 1 content: "old" } has_more: true'),
        (4, "topics", "ListTopicDiscoveryResponse", ''),
        (5, "replies", "ListThreadRepliesResponse", 'replies { id: 3 parent_message_id: 11 user_id: 42'
            ' content: "ok" created_at { seconds: 1717245296 nanos: 1000 } sender_username: "ana" }'),
        (6, "members", "ListChatMembersResponse", 'chat_members { chat_id: "c-1" user_id: 9 username: "bo" subname: "B" }'),
        (7, "notifications", "ListNotificationsResponse", 'notifications { id: 4 type: "mention" actor_id: 9 actor_username: "bo" }'),
        (8, "mentions", "ListMentionsResponse", 'mentions { created_at { seconds: 1 } parent_message_id: 11 }'),
        (9, "threads", "ListUserThreadsResponse", 'threads { parent_message_id: 11 chat_id: "c-1" chat_title: "T"'
            ' parent_message_preview: "p" last_reply_at { seconds: 2 } participant_avatars: "https://a.test/x" }'),
        (10, "shared", "ListUserSharedMediaResponse", 'items { item_key: "k" shared_at { seconds: 3 } url: "https://s.test/f" title: "F" }'),
        (11, "sessions", "ListSessionsResponse", 'sessions { session_id: 5 device_id: "d-1" device_name: "Laptop"'
            ' ip_address: "192.0.2.1" created_at { seconds: 4 } last_used_at { seconds: 5 } }'),
    ]
    for selector, name, kind, text in seeds:
        put_message("service_records", name, selector, kind, text)


def stream_event():
    # The first byte picks the receiver: bit 0 the user 42 (else 0), bit 1
    # the device "d-1" (else none).
    me, nobody = 3, 0
    hostile = '\\"\\\\</script>\\001\\t\\u202e' + "é" * 40
    seeds = [
        ("new-message", me, 'sequence_id: 5 new_message_event { chat_id: "c-1" message_id: 11 sender_id: 9'
            ' sender_name: "Bo" content_preview: "Hi 👋" sender_kind: SENDER_KIND_USER }'),
        ("new-message-mine", me, 'new_message_event { chat_id: "c-1" message_id: 12 sender_id: 42 }'),
        ("new-message-muted", me, 'new_message_event { chat_id: "c-2" message_id: 13 sender_id: 9 is_muted: true }'),
        ("edited-reply", me, 'message_edited_event { chat_id: "c-1" message_id: 11 reply_id: 14 revision: 2 }'),
        ("reaction", me, 'reaction_event { chat_id: "c-1" message_id: 11 user_id: 9 emoji: "👍" }'),
        ("left", me, 'user_left_event { chat_id: "c-1" user_id: 42 }'),
        ("banned", me, 'user_banned_event { chat_id: "c-1" user_id: 9 banned_user_id: 42 }'),
        ("deleted", me, 'message_deleted_event { chat_id: "c-1" message_id: 11 new_last_message_id: 10 }'),
        ("thread-content", me, 'sequence_id: 77 thread_reply_content_event { chat_id: "c-1" parent_message_id: 11'
            ' reply_id: 15 content_chunk: "lo" full_content: "Hello" status: "streaming" }'),
        ("thread-reply", me, 'thread_reply_event { type: THREAD_REPLY_CREATED parent_message_id: 11 chat_id: "c-1"'
            ' reply_id: 16 user_id: 9 content: "ok" thread_reply_count: 3 sender_type: SENDER_TYPE_USER'
            ' notify_on_reply: true }'),
        ("thread-reply-mine", me, 'thread_reply_event { type: THREAD_REPLY_CREATED parent_message_id: 11'
            ' chat_id: "c-1" reply_id: 17 user_id: 42 sender_username: "me" sender_type: SENDER_TYPE_USER'
            ' notify_on_reply: true }'),
        ("thread-reply-bot", me, 'thread_reply_event { type: THREAD_REPLY_CREATED parent_message_id: 11'
            ' chat_id: "c-1" reply_id: 18 user_id: 42 sender_username: "helper" sender_type: SENDER_TYPE_BOT'
            ' notify_on_reply: true }'),
        ("thread-reply-deleted", me, 'thread_reply_event { type: THREAD_REPLY_DELETED parent_message_id: 11'
            ' chat_id: "c-1" reply_id: 16 thread_reply_count: 2 }'),
        ("thread-reaction", me, 'thread_reply_event { type: THREAD_REPLY_REACTION_ADDED parent_message_id: 11'
            ' chat_id: "c-1" reply_id: 16 emoji: "🎉" }'),
        ("typing", me, 'user_typing_event { chat_id: "c-1" user_id: 9 }'),
        ("typing-mine", me, 'user_typing_event { chat_id: "c-1" user_id: 42 }'),
        ("bot-typing", me, 'bot_typing_event { chat_id: "c-1" bot_id: 7 bot_username: "helper" is_typing: true'
            ' status_text: "Searching…" }'),
        ("revoked", me, 'session_revoked_event { device_id: "d-1" session_id: 3 }'),
        ("revoked-other", me, 'session_revoked_event { device_id: "d-2" }'),
        ("revoked-no-device", nobody, 'session_revoked_event { }'),
        ("pong", nobody, 'pong: "pong"'),
        ("extreme-ids", nobody, 'sequence_id: -9223372036854775808 thread_reply_content_event {'
            ' parent_message_id: -9223372036854775808 reply_id: 9223372036854775807 }'),
        ("hostile-text", me, f'new_message_event {{ chat_id: "{hostile}" message_id: -1 sender_id: -42'
            f' sender_name: "{hostile}" content_preview: "{hostile * 50}" }}'),
    ]
    for name, receiver, text in seeds:
        put_message("stream_event", name, receiver, "ChatEventResponse", text)
    # Fields the client does not know and a cut-off message.
    known = protoc("ChatEventResponse", 'new_message_event { chat_id: "c-1" message_id: 11 }')
    put("stream_event", "unknown-fields", bytes([me]) + known + bytes([0xfa, 0x3f, 2, 8, 1]))
    put("stream_event", "truncated", bytes([me]) + known[:-3])


if __name__ == "__main__":
    release_manifest()
    archive_extract()
    base64_seeds()
    media_type()
    rfc3339()
    signin_loopback()
    bridge_request()
    op_args()
    keychain_record()
    service_records()
    stream_event()
