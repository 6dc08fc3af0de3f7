package main

// The members of a configuration's JSON text, read and put together again
// as the engines' readers take them, so that each part can be judged on its
// own. Engine-neutral: the reference engine's judge builds this file too.

import (
	"bytes"
	"encoding/json"
	"strings"
)

type member struct {
	key   string
	value json.RawMessage
}

// members lists an object's members in text order; nil if it is no object.
func members(raw json.RawMessage) []member {
	decoder := json.NewDecoder(bytes.NewReader(raw))
	if token, err := decoder.Token(); err != nil || token != json.Delim('{') {
		return nil
	}
	var list []member
	for decoder.More() {
		token, err := decoder.Token()
		if err != nil {
			return list
		}
		key, _ := token.(string)
		var value json.RawMessage
		if err := decoder.Decode(&value); err != nil {
			return list
		}
		list = append(list, member{key, value})
	}
	return list
}

// lookup is the value the engine's decoder takes for key: the last member
// whose name matches it as the decoder matches names.
func lookup(list []member, key string) (json.RawMessage, bool) {
	var value json.RawMessage
	found := false
	for _, m := range list {
		if strings.EqualFold(m.key, key) {
			value, found = m.value, true
		}
	}
	return value, found
}

func elements(raw json.RawMessage) []json.RawMessage {
	var list []json.RawMessage
	if json.Unmarshal(raw, &list) != nil {
		return nil
	}
	return list
}

func object(pairs ...interface{}) []byte {
	var b bytes.Buffer
	b.WriteByte('{')
	for i := 0; i+1 < len(pairs); i += 2 {
		if pairs[i+1] == nil {
			continue
		}
		if b.Len() > 1 {
			b.WriteByte(',')
		}
		key, _ := json.Marshal(pairs[i].(string))
		b.Write(key)
		b.WriteByte(':')
		switch value := pairs[i+1].(type) {
		case json.RawMessage:
			b.Write(value)
		case []byte:
			b.Write(value)
		case string:
			b.WriteString(value)
		}
	}
	b.WriteByte('}')
	return b.Bytes()
}

func array(value []byte) []byte { return append(append([]byte{'['}, value...), ']') }

func optional(raw json.RawMessage, ok bool) interface{} {
	if !ok {
		return nil
	}
	return raw
}
