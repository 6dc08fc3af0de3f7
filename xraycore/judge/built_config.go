package main

// What a built configuration makes the engine do once started, read from
// the built messages themselves: every message is walked, typed messages
// opened, and the kinds below judged wherever they sit.

import (
	"strconv"

	"google.golang.org/protobuf/reflect/protoreflect"

	core "github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/common/serial"
)

func quote(s string) string { return strconv.Quote(s) }

// A note says what the engine would do that the allow-list lets it do; it
// is printed, and is no finding.
const notePrefix = "note: "

func judgeBuiltConfig(config *core.Config, found func(string)) {
	walk(config.ProtoReflect(), "", found)
}

// A handler is named by its tag, not its place: the same handler is built
// whole and in parts, and says the same thing each time.
func handler(kind, tag string) string {
	if tag == "" {
		return "an " + kind
	}
	return kind + " " + quote(tag)
}

func text(m protoreflect.Message, field protoreflect.Name) string {
	fd := m.Descriptor().Fields().ByName(field)
	if fd == nil || fd.Kind() != protoreflect.StringKind || fd.IsList() {
		return ""
	}
	return m.Get(fd).String()
}

func number(m protoreflect.Message, field protoreflect.Name) int64 {
	fd := m.Descriptor().Fields().ByName(field)
	if fd == nil || fd.IsList() {
		return 0
	}
	switch fd.Kind() {
	case protoreflect.EnumKind:
		return int64(m.Get(fd).Enum())
	case protoreflect.Int32Kind, protoreflect.Int64Kind:
		return m.Get(fd).Int()
	}
	return 0
}

func listLength(m protoreflect.Message, field protoreflect.Name) int {
	fd := m.Descriptor().Fields().ByName(field)
	if fd == nil || !fd.IsList() {
		return 0
	}
	return m.Get(fd).List().Len()
}

func has(m protoreflect.Message, field protoreflect.Name) bool {
	fd := m.Descriptor().Fields().ByName(field)
	return fd != nil && m.Has(fd)
}

// LogType_File in the engine's log settings.
const logTypeFile = 2

// judgeMessage looks at one message; at names the handler it is inside.
func judgeMessage(m protoreflect.Message, at string, found func(string)) {
	switch m.Descriptor().FullName() {
	case "xray.app.log.Config":
		if number(m, "error_log_type") == logTypeFile {
			found("writes the log file " + quote(text(m, "error_log_path")))
		}
		if number(m, "access_log_type") == logTypeFile {
			found("writes the log file " + quote(text(m, "access_log_path")))
		}
	case "xray.app.proxyman.ReceiverConfig":
		if has(m, "listen") {
			listen := m.Get(m.Descriptor().Fields().ByName("listen")).Message()
			if domain := text(listen, "domain"); listensOnSocket(domain) {
				found(at + " listens on the Unix socket " + quote(domain))
			}
		}
	case "xray.transport.internet.SocketConfig":
		if listLength(m, "customSockopt") > 0 {
			found(at + " sets socket options of the configuration's choosing (customSockopt)")
		}
	case "xray.transport.internet.reality.Config":
		if dest := text(m, "dest"); dest != "" && text(m, "type") != "tcp" {
			found(at + " relays REALITY to " + quote(dest) + " (" + text(m, "type") + ")")
		}
	case "xray.transport.internet.hysteria.Config":
		if text(m, "masq_type") == "file" {
			found(at + " serves the files under " + quote(text(m, "masq_file")) + " (Hysteria masquerade)")
		}
	case "xray.proxy.vless.inbound.Fallback", "xray.proxy.trojan.Fallback":
		if kind := text(m, "type"); kind != "tcp" {
			found(at + " falls back to " + quote(text(m, "dest")) + " (" + kind + ")")
		}
	case "xray.app.router.RoutingRule":
		if listLength(m, "process") > 0 {
			// Allowed: it reads the image name of the process behind a
			// connection, for routing only.
			found(notePrefix + "a routing rule opens other processes to read their image names (process)")
		}
		if has(m, "webhook") {
			hook := m.Get(m.Descriptor().Fields().ByName("webhook")).Message()
			found("a routing rule posts to the webhook " + quote(text(hook, "url")))
		}
	case "xray.transport.internet.finalmask.xicmp.Config":
		found(at + " opens raw ICMP sockets (xicmp mask)")
	}
	if key := text(m, "master_key_log"); key != "" {
		found(at + " writes the key log " + quote(key))
	}
}

func walk(m protoreflect.Message, at string, found func(string)) {
	if !m.IsValid() {
		return
	}
	switch m.Descriptor().FullName() {
	case "xray.core.InboundHandlerConfig":
		at = handler("inbound", text(m, "tag"))
	case "xray.core.OutboundHandlerConfig":
		at = handler("outbound", text(m, "tag"))
	case "xray.common.serial.TypedMessage":
		if typed, ok := m.Interface().(*serial.TypedMessage); ok {
			if instance, err := typed.GetInstance(); err == nil {
				walk(instance.ProtoReflect(), at, found)
			}
		}
		return
	}
	if at == "" {
		at = "the engine"
	}
	judgeMessage(m, at, found)
	m.Range(func(fd protoreflect.FieldDescriptor, v protoreflect.Value) bool {
		if fd.Kind() != protoreflect.MessageKind && fd.Kind() != protoreflect.GroupKind {
			return true
		}
		switch {
		case fd.IsList():
			list := v.List()
			for i := 0; i < list.Len(); i++ {
				walk(list.Get(i).Message(), at, found)
			}
		case fd.IsMap():
			if fd.MapValue().Kind() == protoreflect.MessageKind {
				v.Map().Range(func(_ protoreflect.MapKey, value protoreflect.Value) bool {
					walk(value.Message(), at, found)
					return true
				})
			}
		default:
			walk(v.Message(), at, found)
		}
		return true
	})
}
