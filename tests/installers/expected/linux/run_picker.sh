#!/bin/bash
cd '/opt/trend site'
'/opt/trend site/trm_trend_picker' "$@"
