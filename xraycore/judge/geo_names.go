package main

// The geo lists a configuration names, found in its strings before it is
// loaded: each list the reader asks for and does not find costs a reload
// of the whole text, and each reload two forced collections in the reader.

import (
	"encoding/json"
	"strings"
)

func geoListName(segment string) (string, bool) {
	for _, prefix := range []string{"geoip:", "geosite:"} {
		if rest, ok := strings.CutPrefix(segment, prefix); ok {
			return rest, true
		}
	}
	for _, prefix := range []string{"ext:", "ext-ip:", "ext-domain:"} {
		if rest, ok := strings.CutPrefix(segment, prefix); ok {
			if _, code, ok := strings.Cut(rest, ":"); ok {
				return code, true
			}
		}
	}
	return "", false
}

func seedGeoNames(value interface{}) {
	switch v := value.(type) {
	case string:
		for _, segment := range strings.Split(v, ",") {
			name, ok := geoListName(strings.TrimSpace(segment))
			if !ok {
				continue
			}
			name = strings.TrimPrefix(name, "!")
			name, _, _ = strings.Cut(name, "@")
			addGeoName(strings.ToUpper(name))
		}
	case []interface{}:
		for _, element := range v {
			seedGeoNames(element)
		}
	case map[string]interface{}:
		for key, element := range v {
			seedGeoNames(key)
			seedGeoNames(element)
		}
	}
}

func seedGeoNamesOf(text json.RawMessage) {
	var value interface{}
	if json.Unmarshal(text, &value) == nil {
		seedGeoNames(value)
	}
}
